/*
 * Temporary folders, drive mappings and scoped environment variables: each object records what it
 * changes when it is built and puts it back when it is destroyed. Environment changes go through
 * setEnvironment, and the folder comes from makeUniqueTempFolder.
 */
#include "testing/temp_dir.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "testing/host.h"

namespace fs = std::filesystem;

namespace tarnel::testing {

TempDir::TempDir() : path_(makeUniqueTempFolder()) {}

TempDir::~TempDir() {
    const char* keep = std::getenv("TARNEL_KEEP_TMP");
    // The folder stays whenever TARNEL_KEEP_TMP starts with '1'.
    if (keep != nullptr && *keep == '1') return;
    std::error_code ec;
    // Tests make files and folders read-only; give the write bits back so that
    // everything can be removed.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

fs::path TempDir::write(std::string_view relative, std::string_view bytes) const {
    const fs::path target = path_ / relative;
    // Parent folders are created first, so "a/b/c.txt" can be written into an empty folder.
    fs::create_directories(target.parent_path());
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + target.string());
    return target;
}

fs::path TempDir::mkdir(std::string_view relative) const {
    const fs::path target = path_ / relative;
    fs::create_directories(target);
    return target;
}

DriveMapping::DriveMapping(char drive, const fs::path& folder) {
    // The letter is upper-cased, so mapping 'd' sets TARNEL_DRIVE_D.
    name_ = std::string("TARNEL_DRIVE_") + static_cast<char>(std::toupper(drive));
    // An unset variable leaves previous_ empty, and that empty value is what the destructor hands
    // back to setEnvironment.
    if (const char* old = std::getenv(name_.c_str())) previous_ = old;
    setEnvironment(name_, folder.string());
}

DriveMapping::~DriveMapping() {
    setEnvironment(name_, previous_);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) previous_ = old;
    apply(value);
}

ScopedEnv::~ScopedEnv() {
    apply(previous_);
}

void ScopedEnv::apply(const std::optional<std::string>& value) {
    setEnvironment(name_, value);
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace tarnel::testing
