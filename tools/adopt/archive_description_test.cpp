// The description inside an archive, from archives made by libarchive's writer.
#include "adopt/archive_description.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/archive_writer.h"

namespace tarnel::adopt {
namespace {

using testing::ArchiveMember;
using testing::writeArchive;

// Its non-ASCII bytes, CR LF and trailing \x1a must come back exactly as stored, because text
// holds raw member bytes.
const std::string kDiz = "\xC9\xCD\xCD\xBB Cool tool\r\n\xBA v1.0 \xBA\r\n\x1a";

// If the writer fails, that is recorded as a test failure and an empty string is returned, which
// the reader then treats as no archive.
std::string archive(std::string_view format, const std::vector<ArchiveMember>& members,
                    std::string_view options = {}) {
    const std::optional<std::string> bytes = writeArchive(format, members, options);
    EXPECT_TRUE(bytes) << format << " " << options;
    return bytes.value_or("");
}

TEST(ArchiveDescription, FindsTheMemberInTheFormatsWrittenHere) {
    // DESC.SDI comes before a lowercase file_id.diz, so each format must match the name
    // case-insensitively and prefer the DIZ over an SDI it has already read.
    const std::vector<ArchiveMember> members = {
        {"README.TXT", "read me", {}}, {"DESC.SDI", "the sdi", {}}, {"file_id.diz", kDiz, {}}};
    // ZIP takes the skip path, while 7-Zip, stored or compressed, unpacks the members it passes
    // over.
    for (const auto& [format, options] :
         {std::pair{"zip", ""}, std::pair{"zip", "zip:compression=store"}, std::pair{"7zip", ""},
          std::pair{"7zip", "7zip:compression=store"},
          std::pair{"7zip", "7zip:compression=bzip2"}}) {
        SCOPED_TRACE(std::string(format) + " " + options);
        const ArchiveDescription found = readArchiveDescription(archive(format, members, options));
        EXPECT_TRUE(found.recognised);
        EXPECT_EQ(found.problem, "");
        EXPECT_EQ(found.text, kDiz);
    }
}

TEST(ArchiveDescription, ReadsLhaWhichNoWriterHereMakes) {
    const ArchiveDescription found = readArchiveDescription(testing::lhaArchive(
        {{"README.TXT", "read me", {}}, {"FILE_ID.DIZ", kDiz, {}}, {"TOOL.EXE", "MZ", {}}}));
    EXPECT_TRUE(found.recognised);
    EXPECT_EQ(found.problem, "");
    EXPECT_EQ(found.text, kDiz);
    // The ".." check holds in LHA just as in ZIP.
    EXPECT_EQ(readArchiveDescription(testing::lhaArchive({{"../FILE_ID.DIZ", "evil", {}}})).problem,
              "description member with a path: ../FILE_ID.DIZ");
}

TEST(ArchiveDescription, TakesDescSdiOnlyWithoutFileIdDiz) {
    const ArchiveDescription sdi =
        readArchiveDescription(archive("zip", {{"DESC.SDI", "the sdi", {}}, {"A.TXT", "a", {}}}));
    EXPECT_EQ(sdi.text, "the sdi");
    const ArchiveDescription none = readArchiveDescription(archive("zip", {{"A.TXT", "a", {}}}));
    EXPECT_TRUE(none.recognised);
    EXPECT_EQ(none.text, std::nullopt);
    EXPECT_EQ(none.problem, "");
    // A description in a subfolder belongs to something else.
    EXPECT_EQ(readArchiveDescription(archive("zip", {{"DOCS/FILE_ID.DIZ", "x", {}}})).text,
              std::nullopt);
}

// A 100 KiB member comes back cut to its first 64 KiB, with no problem reported.
TEST(ArchiveDescription, ReadsAtMost64KiBOfTheMember) {
    const std::string big(100 * 1024, 'd');
    const ArchiveDescription found =
        readArchiveDescription(archive("zip", {{"FILE_ID.DIZ", big, {}}}));
    ASSERT_TRUE(found.text);
    EXPECT_EQ(*found.text, big.substr(0, kMaxDescriptionMember));
}

TEST(ArchiveDescription, HostileArchivesGiveNothingAndSayWhy) {
    // One MiB more than the cap, so a 7-Zip archive that must unpack it on the way to the DIZ
    // stops at the cap.
    const std::string zeros(kMaxDecompressedBytes + 1024 * 1024, '\0');
    // Cut in half to make the "cut short" case; there the expected problem is "", a prefix every
    // reason starts with, so only the missing text is checked.
    const std::string good =
        archive("zip", {{"A.TXT", std::string(5000, 'a'), {}}, {"FILE_ID.DIZ", kDiz, {}}});
    const struct {
        const char* what;
        std::string bytes;
        const char* problem;  // the start of the reason
    } cases[] = {
        {"path trick", archive("zip", {{"../FILE_ID.DIZ", "evil", {}}}),
         "description member with a path"},
        {"absolute", archive("zip", {{"/FILE_ID.DIZ", "evil", {}}}),
         "description member with a path"},
        {"link", archive("zip", {{"FILE_ID.DIZ", "", std::string("/etc/passwd")}}),
         "description member is no plain file"},
        // A solid archive is unpacked only up to the cap on the way to the member.
        {"bomb", archive("7zip", {{"ZEROS.BIN", zeros, {}}, {"FILE_ID.DIZ", kDiz, {}}}),
         "more than 16 MiB"},
        {"cut short", good.substr(0, good.size() / 2), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ArchiveDescription found = readArchiveDescription(c.bytes);
        EXPECT_EQ(found.text, std::nullopt);
        EXPECT_TRUE(found.problem.starts_with(c.problem)) << found.problem;
    }
    // A zip member is passed over without unpacking: the cap does not stop it.
    const ArchiveDescription zipped = readArchiveDescription(
        archive("zip", {{"ZEROS.BIN", zeros, {}}, {"FILE_ID.DIZ", kDiz, {}}}));
    // The same zeros in ZIP are skipped without being counted, so the DIZ after them is still
    // found.
    EXPECT_EQ(zipped.text, kDiz);
}

TEST(ArchiveDescription, EncryptedMemberGivesNothing) {
    const std::optional<std::string> bytes =
        writeArchive("zip", {{"FILE_ID.DIZ", kDiz, {}}}, "zip:encryption=zipcrypt", "secret");
    // Skipped rather than failed when the linked libarchive cannot write the encrypted zip.
    if (!bytes) GTEST_SKIP() << "this libarchive writes no encrypted zip";
    const ArchiveDescription found = readArchiveDescription(*bytes);
    EXPECT_EQ(found.text, std::nullopt);
    EXPECT_EQ(found.problem, "encrypted description");
}

TEST(ArchiveDescription, NoArchiveIsNoProblem) {
    for (const std::string& bytes :
         {std::string(), std::string("plain text\r\n"), std::string(3000, '\xff')}) {
        // Empty input, plain text and 3000 0xff bytes are all unrecognised, with no problem
        // reported.
        const ArchiveDescription found = readArchiveDescription(bytes);
        EXPECT_FALSE(found.recognised);
        EXPECT_EQ(found.text, std::nullopt);
        EXPECT_EQ(found.problem, "");
    }
}

}  // namespace
}  // namespace tarnel::adopt
