/*
 * Checks reading, listing and writing of INI data against exact expected values and bytes. A table
 * of lookups runs on text parsed in memory, while a table of writes puts a starting file on disk,
 * performs one operation and compares the whole result. The remaining tests cover number parsing,
 * defaults, refused input, file system failures and two processes writing at once. Tests that
 * touch the disk work in a temporary folder of their own, so they share no files. A Status tests
 * true on success and otherwise carries the reason in its error member.
 */
#include "platform/profile.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tunedeck::profile;
namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// The destructor first gives the owner full access again, because a folder that a test has made
// read-only could not be emptied. Both steps take an error code, so a failed cleanup does not
// throw out of the destructor.
class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/profile-test-XXXXXX";
        path_ = ::mkdtemp(tmpl);
    }
    ~TempDir() {
        std::error_code ec;
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    fs::path operator/(const char* name) const { return path_ / name; }

private:
    fs::path path_;
};

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Binary mode keeps line ends as given. The stream closes on return, so the bytes are in the file
// before the code under test opens it.
void spit(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Lookups

struct LookupCase {
    const char* name;
    // A std::string and not a char pointer, so that a case can hold a NUL byte; such literals need
    // the s suffix, or they would end at the NUL.
    std::string file;
    std::string section;
    std::string key;
    // nullopt means the key is not found, while an empty string means it is there with an empty
    // value.
    std::optional<std::string> expected;
};

// googletest picks this up by argument type and prints the case name in place of the raw bytes of
// the struct.
void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }

class Lookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(Lookup, FindsTheValueWindowsWould) {
    const LookupCase& c = GetParam();
    EXPECT_EQ(Document::parse(c.file).get(c.section, c.key), c.expected) << c.name;
}

// The less obvious rules: case is ignored for high bytes too (\xC9 matches \xE9), and one matching
// pair of quotes is removed, but not a mixed or single one. In "first section wins" the search
// stays in [S] and does not go on to the later [s], so b is not found. A header without its
// closing bracket starts no section, so in "unclosed header skipped" k=1 still belongs to A.
INSTANTIATE_TEST_SUITE_P(
    Profile, Lookup,
    ::testing::Values(
        LookupCase{"crlf", "[S]\r\nk=v\r\n", "S", "k", "v"},
        LookupCase{"lf", "[S]\nk=v\n", "S", "k", "v"},
        LookupCase{"no final line end", "[S]\nk=v", "S", "k", "v"},
        LookupCase{"section and key case", "[Sec]\nKey=1\n", "sEC", "kEY", "1"},
        LookupCase{"accented case", "[\xC9t\xE9]\n\xC0=x\n", "\xE9T\xC9", "\xE0", "x"},
        LookupCase{"blanks trimmed", "  [ S ]  \n\t k  =  v v \t\n", "S", "k", "v v"},
        LookupCase{"names trimmed on lookup", "[S]\nk=v\n", " S ", " k ", "v"},
        LookupCase{"double quotes removed", "[S]\nk=\" a b \"\n", "S", "k", " a b "},
        LookupCase{"single quotes removed", "[S]\nk='x'\n", "S", "k", "x"},
        LookupCase{"unmatched quotes kept", "[S]\nk=\"x'\n", "S", "k", "\"x'"},
        LookupCase{"lone quote kept", "[S]\nk=\"\n", "S", "k", "\""},
        LookupCase{"empty quotes", "[S]\nk=\"\"\n", "S", "k", ""},
        LookupCase{"empty value", "[S]\nk=\n", "S", "k", ""},
        LookupCase{"equals in value", "[S]\nk=a=b\n", "S", "k", "a=b"},
        LookupCase{"first key wins", "[S]\nk=1\nK=2\n", "S", "k", "1"},
        LookupCase{"first section wins", "[S]\na=1\n[s]\nb=2\n", "S", "b", std::nullopt},
        LookupCase{"key of other section", "[A]\nk=1\n[B]\nj=2\n", "A", "j", std::nullopt},
        LookupCase{"comment is no key", "[S]\n;k=1\n", "S", ";k", std::nullopt},
        LookupCase{"key before any section", "k=1\n[S]\n", "S", "k", std::nullopt},
        LookupCase{"line without equals skipped", "[S]\nk\nk=2\n", "S", "k", "2"},
        LookupCase{"empty key skipped", "[S]\n=v\n", "S", "", std::nullopt},
        LookupCase{"unclosed header skipped", "[A]\n[B\nk=1\n", "A", "k", "1"},
        LookupCase{"text after header", "[S] junk\nk=1\n", "S", "k", "1"},
        LookupCase{"stray CR", "[S]\r\nk=v\r\r\n", "S", "k", "v"},
        LookupCase{"high bytes kept", "[S]\nk=\x80\xE9\xFF\n", "S", "k", "\x80\xE9\xFF"},
        LookupCase{"missing section", "[S]\nk=v\n", "T", "k", std::nullopt},
        LookupCase{"empty file", "", "S", "k", std::nullopt},
        LookupCase{"nul byte in value", "[S]\nk=a\0b\n"s, "S", "k", "a\0b"s}),
    [](const auto& info) {
        // googletest accepts only letters, digits and underscores in a test name, so "lone quote
        // kept" becomes "lone_quote_kept". Names must stay distinct after this change. The cast is
        // needed because isalnum is undefined for negative char values.
        std::string n = info.param.name;
        for (char& c : n)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return n;
    });

// Reading stops at the first character that is no digit, so "0x10" gives 0, and text without
// leading digits gives 0 as well. Large numbers wrap at 32 bits: 4294967295 is 2^32 - 1 and
// becomes -1, and 2147483648 becomes INT32_MIN.
TEST(ProfileInt, ReadsTheLeadingIntegerLikeWindows) {
    struct {
        const char* text;
        int expected;
    } cases[] = {
        {"12abc", 12}, {" -5", -5}, {"+7", 7},   {"abc", 0},          {"-", 0},
        {"0x10", 0},   {"007", 7},  {"1 2", 1},  {"4294967295", -1}, {"2147483648", INT32_MIN},
    };
    for (auto& c : cases)
        EXPECT_EQ(leadingInt(c.text), c.expected) << c.text;
}

TEST(ProfileInt, MissingOrEmptyGivesDefaultAndQuotesAreStripped) {
    TempDir dir;
    fs::path f = dir / "a.ini";
    spit(f, "[S]\r\nnum= 42\r\nempty=\r\nquoted=\"-3\"\r\nword=x\r\n");
    EXPECT_EQ(readInt(f, "s", "NUM", 9), 42);
    // An empty value counts as missing and gives the default.
    EXPECT_EQ(readInt(f, "S", "empty", 9), 9);
    EXPECT_EQ(readInt(f, "S", "absent", 9), 9);
    EXPECT_EQ(readInt(f, "S", "quoted", 9), -3);
    // A value that is present but not a number gives 0, not the default.
    EXPECT_EQ(readInt(f, "S", "word", 9), 0);
    EXPECT_EQ(readInt(dir / "missing.ini", "S", "num", 9), 9);
}

TEST(ProfileString, DefaultLosesTrailingBlanksAndMissingFileGivesDefault) {
    TempDir dir;
    // Trailing blanks are cut from the default just as they are from a stored value.
    EXPECT_EQ(readString(dir / "none.ini", "S", "k", "dflt  "), "dflt");
    EXPECT_EQ(readString(dir / "none.ini", "S", "k"), "");
    // a folder in place of the file reads as missing
    EXPECT_EQ(readString(dir.path(), "S", "k", "d"), "d");
}

TEST(ProfileEnumerate, SectionsAndKeysInFileOrderOnce) {
    Document d = Document::parse(
        "; head\r\n[One]\r\na=1\r\nB=2\r\nA=3\r\n;c=4\r\n\r\n[Two]\r\n[one]\r\nz=9\r\n[]\r\n");
    // [one] repeats [One] in another case and is listed once, under its first spelling. The header
    // [] counts as a section with an empty name.
    EXPECT_EQ(d.sections(), (std::vector<std::string>{"One", "Two", ""}));
    // A=3 repeats a and ;c=4 is a comment. z=9 stands under the second [one], which lookups do not
    // reach.
    EXPECT_EQ(d.keys("ONE"), (std::vector<std::string>{"a", "B"}));
    EXPECT_TRUE(d.keys("Two").empty());
    EXPECT_TRUE(d.keys("Three").empty());
    EXPECT_TRUE(d.hasSection("two"));
    EXPECT_FALSE(d.hasSection("three"));
    auto e = d.entries("one");
    // ASSERT stops the test here if the size is wrong, since e[1] below would then be out of
    // range.
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[1], (std::pair<std::string, std::string>{"B", "2"}));
}

// ---------------------------------------------------------------------------------------
// Writes: the exact bytes

struct WriteCase {
    const char* name;
    std::string before;
    enum Op { Set, DelKey, DelSection } op;
    const char* section;
    // Null where the operation has no use for it: deletes pass no value, and deleting a section
    // passes no key either.
    const char* key;
    const char* value;
    std::string after;
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class WriteBytes : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WriteBytes, GivesTheExactFile) {
    const WriteCase& c = GetParam();
    TempDir dir;
    fs::path f = dir / "t.ini";
    if (c.before != "<none>")
        spit(f, c.before);
    Status st;
    // Each operation goes through the functions that take a path, so a case covers reading,
    // changing and saving the file in one call.
    switch (c.op) {
    case WriteCase::Set: st = writeString(f, c.section, c.key, c.value); break;
    case WriteCase::DelKey: st = deleteKey(f, c.section, c.key); break;
    case WriteCase::DelSection: st = deleteSection(f, c.section); break;
    }
    // If the call failed, comparing the bytes would only hide the reason, so the test stops with
    // the error text.
    ASSERT_TRUE(st) << c.name << ": " << st.error.message();
    EXPECT_EQ(slurp(f), c.after) << c.name;
}

// A replaced line keeps its own line end, but an added line ends in CRLF even in an LF file, as in
// "new key after comment in LF file". A new key goes before the blank lines that close its
// section, and a new section gets one blank line before it unless the file already ends with one.
// Setting changes only the first section of a name, while deleting removes every repeat. Deleting
// a section takes its comments and trailing blank lines along.
INSTANTIATE_TEST_SUITE_P(
    Profile, WriteBytes,
    ::testing::Values(
        WriteCase{"new file", "<none>", WriteCase::Set, "S", "k", "v", "[S]\r\nk=v\r\n"},
        WriteCase{"empty file", "", WriteCase::Set, "S", "k", "v", "[S]\r\nk=v\r\n"},
        WriteCase{"new key at end of section", "[S]\r\nk=v\r\n", WriteCase::Set, "s", "k2", "v2",
                  "[S]\r\nk=v\r\nk2=v2\r\n"},
        WriteCase{"new key before blank separator", "[A]\r\na=1\r\n\r\n[B]\r\nb=1\r\n",
                  WriteCase::Set, "A", "x", "2", "[A]\r\na=1\r\nx=2\r\n\r\n[B]\r\nb=1\r\n"},
        WriteCase{"new key into empty section", "[A]\r\n\r\n[B]\r\n", WriteCase::Set, "A", "x",
                  "2", "[A]\r\nx=2\r\n\r\n[B]\r\n"},
        WriteCase{"replace keeps key spelling", "[S]\r\n  Key = old \r\nz=1\r\n", WriteCase::Set,
                  "s", "KEY", "new", "[S]\r\nKey=new\r\nz=1\r\n"},
        WriteCase{"replace keeps LF line end", "[S]\nk=v\n;c\n", WriteCase::Set, "S", "k", "w",
                  "[S]\nk=w\n;c\n"},
        WriteCase{"new key after comment in LF file", "[S]\nk=v\n;c\n", WriteCase::Set, "S", "n",
                  "1", "[S]\nk=v\n;c\nn=1\r\n"},
        WriteCase{"file without final line end", "[S]\r\nk=v", WriteCase::Set, "S", "n", "1",
                  "[S]\r\nk=v\r\nn=1\r\n"},
        WriteCase{"new section after blank line", "[A]\r\na=1\r\n", WriteCase::Set, "B", "b", "2",
                  "[A]\r\na=1\r\n\r\n[B]\r\nb=2\r\n"},
        WriteCase{"new section when file ends blank", "[A]\r\na=1\r\n\r\n", WriteCase::Set, "B",
                  "b", "2", "[A]\r\na=1\r\n\r\n[B]\r\nb=2\r\n"},
        WriteCase{"new section, no final line end", "[A]\r\na=1", WriteCase::Set, "B", "b", "2",
                  "[A]\r\na=1\r\n\r\n[B]\r\nb=2\r\n"},
        WriteCase{"number with leading blank", "<none>", WriteCase::Set,
                  "VELTRA TUNEDECK for Windows", "Com Port", " 1",
                  "[VELTRA TUNEDECK for Windows]\r\nCom Port= 1\r\n"},
        WriteCase{"same value leaves line alone", "[S]\r\nk = v\r\n", WriteCase::Set, "S", "k",
                  "v", "[S]\r\nk = v\r\n"},
        WriteCase{"other lines byte for byte", "\x00\xFF junk\r\n[S]\r\n;c\xE9\nk=v\r\n\r\n"s,
                  WriteCase::Set, "S", "k", "w", "\x00\xFF junk\r\n[S]\r\n;c\xE9\nk=w\r\n\r\n"s},
        WriteCase{"key set in first of duplicate sections", "[S]\r\na=1\r\n[S]\r\nb=2\r\n",
                  WriteCase::Set, "S", "b", "3", "[S]\r\na=1\r\nb=3\r\n[S]\r\nb=2\r\n"},
        WriteCase{"high bytes written as given", "<none>", WriteCase::Set, "\xC4", "\xE9",
                  "\x80\xFF", "[\xC4]\r\n\xE9=\x80\xFF\r\n"},
        WriteCase{"delete key", "[S]\r\na=1\r\nb=2\r\n", WriteCase::DelKey, "s", "A", nullptr,
                  "[S]\r\nb=2\r\n"},
        WriteCase{"delete duplicated key", "[S]\r\na=1\r\nA=2\r\nb=3\r\n", WriteCase::DelKey,
                  "S", "a", nullptr, "[S]\r\nb=3\r\n"},
        WriteCase{"delete missing key", "[S]\nb=2\n", WriteCase::DelKey, "S", "x", nullptr,
                  "[S]\nb=2\n"},
        WriteCase{"delete section in middle", "[A]\r\na=1\r\n\r\n[B]\r\n;c\r\nb=1\r\n\r\n[C]\r\n",
                  WriteCase::DelSection, "b", nullptr, nullptr, "[A]\r\na=1\r\n\r\n[C]\r\n"},
        WriteCase{"delete duplicated section", "[A]\na=1\n[B]\n[a]\nx=1\n", WriteCase::DelSection,
                  "A", nullptr, nullptr, "[B]\n"},
        WriteCase{"delete missing section", "[A]\na=1\n", WriteCase::DelSection, "Z", nullptr,
                  nullptr, "[A]\na=1\n"}),
    [](const auto& info) {
        // Same conversion as for the lookups: "new section, no final line end" becomes
        // "new_section__no_final_line_end".
        std::string n = info.param.name;
        for (char& c : n)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return n;
    });

TEST(ProfileWrite, ReadBackAfterEveryKindOfWrite) {
    TempDir dir;
    fs::path f = dir / "VLTDW.INI";
    const char* sec = "VELTRA TUNEDECK for Windows";
    // The leading blank goes into the file as given; readInt skips it below and gets 1.
    ASSERT_TRUE(writeString(f, sec, "Com Port", " 1"));
    ASSERT_TRUE(writeString(f, sec, "Com Active", "-1"));
    ASSERT_TRUE(writeString(f, sec, "FontName", "Courier"));
    // The quotes are stored with the text, but reading strips them, so this value does not come
    // back exactly as written.
    ASSERT_TRUE(writeString(f, "Other", "x", "\"quoted text\""));
    EXPECT_EQ(readInt(f, sec, "com port", 0), 1);
    EXPECT_EQ(readInt(f, sec, "Com Active", 0), -1);
    EXPECT_EQ(readString(f, sec, "FONTNAME"), "Courier");
    EXPECT_EQ(readString(f, "other", "X"), "quoted text");
    // Sections and keys are listed in the order in which they were first written.
    EXPECT_EQ(sectionNames(f), (std::vector<std::string>{sec, "Other"}));
    EXPECT_EQ(keyNames(f, sec), (std::vector<std::string>{"Com Port", "Com Active", "FontName"}));
    ASSERT_TRUE(deleteKey(f, sec, "com active"));
    // The non-empty default tells a deleted key from one with an empty value.
    EXPECT_EQ(readString(f, sec, "Com Active", "gone"), "gone");
    ASSERT_TRUE(deleteSection(f, "OTHER"));
    EXPECT_EQ(sectionNames(f), (std::vector<std::string>{sec}));
}

TEST(ProfileWrite, RefusesTextThatWouldBreakTheFile) {
    TempDir dir;
    fs::path f = dir / "t.ini";
    spit(f, "[S]\r\nk=v\r\n");
    // Each row would read back as something else. A value "a\r\n[Other]" would open a new section,
    // a key "a=b" would come back as key a, "[k" would look like a header and ";k" like a comment.
    // An empty or blank key could not be found again.
    struct {
        const char* section;
        std::string key;
        std::string value;
    } bad[] = {
        {"S", "k", "a\r\n[Other]"}, {"S", "k", "a\nb"},  {"S", "k", "a\0b"s}, {"S\nT", "k", "v"},
        {"S", "", "v"},             {"S", "  ", "v"},    {"S", "a=b", "v"},   {"S", "[k", "v"},
        {"S", ";k", "v"},           {"S", "k\rx", "v"},
    };
    for (auto& b : bad) {
        Status st = writeString(f, b.section, b.key, b.value);
        EXPECT_EQ(st.error, std::errc::invalid_argument) << b.key << "/" << b.value;
    }
    // Checked once after all ten attempts: none of them may have changed a byte.
    EXPECT_EQ(slurp(f), "[S]\r\nk=v\r\n");
}

TEST(ProfileWrite, UnchangedValueDoesNotRewriteTheFile) {
    TempDir dir;
    fs::path f = dir / "t.ini";
    spit(f, "[S]\nk=v\n");
    struct stat before {};
    ASSERT_EQ(::stat(f.c_str(), &before), 0);
    // Names match without regard to case, so this sets k to the value it already has.
    ASSERT_TRUE(writeString(f, "s", "K", "v"));
    struct stat after {};
    ASSERT_EQ(::stat(f.c_str(), &after), 0);
    // Replacing a file by renaming a new one over it gives the path another inode. An equal number
    // shows that the file was left in place.
    EXPECT_EQ(before.st_ino, after.st_ino);
}

// ---------------------------------------------------------------------------------------
// Failures and the file system

TEST(ProfileWrite, MissingFolderIsReportedAndNothingCreated) {
    TempDir dir;
    fs::path f = dir / "no-such-folder/t.ini";
    Status st = writeString(f, "S", "k", "v");
    EXPECT_FALSE(st);
    EXPECT_EQ(st.error, std::errc::no_such_file_or_directory);
    // The writer must not create missing parent folders on its own.
    EXPECT_FALSE(fs::exists(dir / "no-such-folder"));
}

TEST(ProfileWrite, AFolderInPlaceOfTheFileIsReportedNotReplaced) {
    TempDir dir;
    fs::create_directory(dir / "t.ini");
    // The folder is empty, so this also guards against code that would remove it to make room.
    EXPECT_FALSE(writeString(dir / "t.ini", "S", "k", "v"));
    EXPECT_TRUE(fs::is_directory(dir / "t.ini"));
}

TEST(ProfileWrite, ReadOnlyFolderIsReported) {
    // Root is not held back by permission bits, so the write would succeed and the test would fail
    // for no good reason.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    TempDir dir;
    fs::path f = dir / "t.ini";
    spit(f, "[S]\r\nk=v\r\n");
    // The file itself stays writable. What is taken away is the right to add or rename entries in
    // its folder, which a replacement by temporary file needs.
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(writeString(f, "S", "k", "w"));
    fs::permissions(dir.path(), fs::perms::owner_all);
    EXPECT_EQ(slurp(f), "[S]\r\nk=v\r\n");
}

TEST(ProfileWrite, FailedWriteKeepsTheOldFileWhole) {
    // A file-size limit makes the write of the new contents fail half way; the old file
    // must survive untouched and no temporary file may stay behind.
    TempDir dir;
    fs::path f = dir / "t.ini";
    std::string original = "[S]\r\nk=v\r\n";
    spit(f, original);
    // The limit cannot be lifted again once its hard value is lowered, so it is set in a child and
    // the test process keeps its own.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The default action of SIGXFSZ ends the process. With the signal ignored, the write that
    // crosses the limit returns an error instead, which is what the code under test has to handle.
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // 16 bytes are enough for the old contents of 10 but not for the new ones: 5 for the
        // header line, 2 for "k=", 200 for the value and 2 for the line end make 209.
        struct rlimit lim {16, 16};
        ::setrlimit(RLIMIT_FSIZE, &lim);
        Status st = writeString(f, "S", "k", std::string(200, 'x'));
        ::_exit(!st && st.error == std::errc::file_too_large ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The exit code means something only if the child ended by itself; a death by signal is caught
    // here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(slurp(f), original);
    // One entry, t.ini itself, so no temporary was left.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(ProfileWrite, KeepsPermissionsAndFollowsSymbolicLinks) {
    TempDir dir;
    fs::path real = dir / "real.ini";
    fs::path link = dir / "link.ini";
    spit(real, "[S]\r\n");
    // Owner read and write plus group read, 0640, a mode that a newly created file would not
    // normally get by chance.
    fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink(real, link);
    ASSERT_TRUE(writeString(link, "S", "k", "v"));
    // Renaming over the path as given would turn the link into a plain file and leave real.ini
    // unchanged. The new contents must go to the target of the link.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(slurp(real), "[S]\r\nk=v\r\n");
    EXPECT_EQ(fs::status(real).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // Just the file and its link, so no temporary remains.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

// Each writeString reads the whole file, changes one key and replaces it. If two processes did
// this at the same time without waiting for each other, the later replacement would drop the key
// that the other had just added. Every key is distinct, so a lost update shows as a missing one.
TEST(ProfileWrite, WritersInTwoProcessesBothLand) {
    TempDir dir;
    fs::path f = dir / "shared.ini";
    constexpr int kKeys = 40;
    pid_t kids[2];
    for (int k = 0; k < 2; ++k) {
        kids[k] = ::fork();
        ASSERT_GE(kids[k], 0);
        // The child has to leave through _exit. Falling out of this block would let it go on with
        // the loop and fork again, and returning would remove the shared folder.
        if (kids[k] == 0) {
            bool ok = true;
            for (int i = 0; i < kKeys; ++i)
                ok = ok && writeString(f, "S", "p" + std::to_string(k) + "_" + std::to_string(i),
                                       std::to_string(i));
            ::_exit(ok ? 0 : 1);
        }
    }
    for (pid_t pid : kids) {
        int status = 0;
        // Both children must have finished before the keys are counted.
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // 2 * 40 = 80 keys, with none lost.
    EXPECT_EQ(keyNames(f, "S").size(), 2u * kKeys);
    // The default -1 is no value that was written, so a missing key cannot pass for a correct one,
    // not even for i = 0.
    for (int k = 0; k < 2; ++k)
        for (int i = 0; i < kKeys; ++i)
            EXPECT_EQ(readInt(f, "S", "p" + std::to_string(k) + "_" + std::to_string(i), -1), i);
}
