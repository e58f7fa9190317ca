/*
 * Exercises the file-backed registry through its public calls: typed values, key handling, parsing
 * of damaged text, and behaviour when several objects or processes share one file. A typical test
 * writes through one Registry and reads through a second one on the same path, so that the result
 * must have gone through the file. The parser is also tested alone, by parsing text and comparing
 * what it serializes to. The later tests fork real writers, some of which are killed, and then
 * check that the file still holds what it should.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <cctype>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

using namespace tunedeck::registry;
namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

class TempDir {
public:
    TempDir() {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/registry-test-XXXXXX";
        path_ = ::mkdtemp(tmpl);
    }
    ~TempDir() {
        // With an error code, remove_all reports failure instead of throwing, and an exception
        // leaving a destructor would end the whole test program.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    fs::path operator/(const char* name) const { return path_ / name; }

private:
    fs::path path_;
};

// A file that cannot be opened gives an empty string, not an error.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream is flushed and closed when the function returns, so the bytes can be read right after
// the call.
void spit(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

// Both keys lie several levels below the root, so a first write to either one has to create the
// parent keys too.
const char* kServer = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantorq\\TCPIP Control";
const char* kParams = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\VLMC\\Parameters";

} // namespace

TEST(Registry, TypesRoundTripThroughTheFileInTheirWrittenForm) {
    TempDir dir;
    Registry reg(dir / "registry.ini");
    ASSERT_TRUE(reg.setString(kServer, "IP Pool File Path", "/srv/pool \"a\"\\b.txt"));
    ASSERT_TRUE(reg.setString(kServer, "IP", "10.0.0.5"));
    ASSERT_TRUE(reg.setDword(kParams, "CmdAckNakTimeout", 1000));
    ASSERT_TRUE(reg.setDword(kParams, "PromptTimeout", 0xFFFFFFFFu));
    ASSERT_TRUE(reg.setBinary(kParams, "Blob", {0x01, 0x02, 0xFF}));
    ASSERT_TRUE(reg.setBinary(kParams, "Empty", {}));
    ASSERT_TRUE(reg.setString(kParams, "", "default"));

    // Pins the exact file format. Each parent key gets its own section, values keep the order in
    // which they were set, and a dword is eight lowercase hex digits: 1000 becomes 000003e8.
    // Quotes and backslashes in strings are escaped, and the value with the empty name is written
    // as @.
    EXPECT_EQ(slurp(reg.file()),
              "[HKEY_LOCAL_MACHINE]\n"
              "\n[HKEY_LOCAL_MACHINE\\SOFTWARE]\n"
              "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantorq]\n"
              "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantorq\\TCPIP Control]\n"
              "IP Pool File Path=\"/srv/pool \\\"a\\\"\\\\b.txt\"\n"
              "IP=\"10.0.0.5\"\n"
              "\n[HKEY_LOCAL_MACHINE\\SYSTEM]\n"
              "\n[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet]\n"
              "\n[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services]\n"
              "\n[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\VLMC]\n"
              "\n[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\VLMC\\Parameters]\n"
              "CmdAckNakTimeout=dword:000003e8\n"
              "PromptTimeout=dword:ffffffff\n"
              "Blob=hex:01,02,ff\n"
              "Empty=hex:\n"
              "@=\"default\"\n");

    // A fresh object has nothing from the calls above, so what it returns was read from the file.
    Registry again(reg.file());
    EXPECT_EQ(again.getString(kServer, "IP Pool File Path"), "/srv/pool \"a\"\\b.txt");
    EXPECT_EQ(again.getDword(kParams, "CmdAckNakTimeout"), 1000u);
    EXPECT_EQ(again.getDword(kParams, "PromptTimeout"), 0xFFFFFFFFu);
    EXPECT_EQ(again.getBinary(kParams, "Blob"), (std::vector<std::uint8_t>{1, 2, 0xFF}));
    EXPECT_EQ(again.getBinary(kParams, "Empty"), std::vector<std::uint8_t>{});
    EXPECT_EQ(again.getString(kParams, ""), "default");
    // A value of another type is not handed out as this one.
    EXPECT_EQ(again.getString(kParams, "CmdAckNakTimeout"), std::nullopt);
    EXPECT_EQ(again.getDword(kServer, "IP"), std::nullopt);
    EXPECT_EQ(again.getValue(kParams, "Blob")->dataSize(), 3u);
    EXPECT_EQ(again.getValue(kServer, "IP")->dataSize(), 9u);
    EXPECT_EQ(again.getValue(kParams, "PromptTimeout")->dataSize(), 4u);
}

TEST(Registry, KeysAndValueNamesIgnoreCase) {
    TempDir dir;
    Registry reg(dir / "r.ini");
    ASSERT_TRUE(reg.setString("HKEY_LOCAL_MACHINE\\Software\\Vantorq\\API", "Install Directory",
                              "/opt/td"));
    // Besides the changed case, the path ends in a backslash, which is ignored.
    EXPECT_EQ(reg.getString("hkey_local_machine\\SOFTWARE\\vantorq\\api\\", "INSTALL DIRECTORY"),
              "/opt/td");
    ASSERT_TRUE(reg.setString("HKEY_LOCAL_MACHINE\\SOFTWARE\\VANTORQ\\API", "install directory",
                              "/opt/x"));
    auto vals = reg.values("HKEY_LOCAL_MACHINE\\Software\\Vantorq\\API");
    ASSERT_EQ(vals.size(), 1u);
    EXPECT_EQ(vals[0].name, "Install Directory"); // the first spelling stays
    EXPECT_EQ(vals[0].value, Value::ofString("/opt/x"));
}

TEST(Registry, AwkwardNamesAndTextsSurvive) {
    TempDir dir;
    Registry reg(dir / "r.ini");
    // The s suffix on the text with the zero byte keeps all 8 characters; a plain literal would be
    // cut at the zero. The \xE9 and \x80 bytes are not valid UTF-8, so text must be handled as raw
    // bytes.
    const std::string texts[] = {"", "a=b", " lead", "trail ", "@", "\"q\"", "[x", ";c",
                                 "line\r\nbreak", "nul\0byte"s, "\xE9t\xE9\x80", "back\\slash",
                                 "\x7F\x01"};
    for (const std::string& t : texts)
        ASSERT_TRUE(reg.setString("K", "n" + t, t)) << t;
    for (const std::string& t : texts)
        ASSERT_TRUE(reg.setString("K2", t, "v" + t)) << t;
    Registry again(reg.file());
    for (const std::string& t : texts) {
        EXPECT_EQ(again.getString("K", "n" + t), t);
        EXPECT_EQ(again.getString("K2", t), "v" + t);
    }
    // The count shows that no two names collapsed into one, for instance the empty name, written
    // as a bare @, and the name "@", which needs quotes.
    EXPECT_EQ(again.values("K2").size(), std::size(texts));
}

TEST(Registry, EnumeratesSubkeysAndValuesInOrder) {
    TempDir dir;
    Registry reg(dir / "r.ini");
    // The subkeys are written before their parent has a value of its own, so the parent must come
    // into being through them.
    for (int d = 0; d < 4; ++d)
        ASSERT_TRUE(reg.setDword(std::string(kParams) + "\\Device" + std::to_string(d),
                                 "InterruptNumber", 5 + d));
    ASSERT_TRUE(reg.setDword(kParams, "LegacyAdapters", 4));
    ASSERT_TRUE(reg.setDword(kParams, "LegacyMode", 1));
    ASSERT_TRUE(reg.setDword(kParams, "legacyadapters", 2)); // replaced in place
    EXPECT_EQ(reg.subkeys(kParams),
              (std::vector<std::string>{"Device0", "Device1", "Device2", "Device3"}));
    EXPECT_EQ(reg.subkeys("HKEY_LOCAL_MACHINE"), (std::vector<std::string>{"SYSTEM"}));
    // The empty path stands for the level above the roots here, although the writing calls refuse
    // it as a key.
    EXPECT_EQ(reg.subkeys(""), (std::vector<std::string>{"HKEY_LOCAL_MACHINE"}));
    auto vals = reg.values(kParams);
    ASSERT_EQ(vals.size(), 2u);
    EXPECT_EQ(vals[0].name, "LegacyAdapters");
    EXPECT_EQ(vals[0].value.dword, 2u);
    EXPECT_EQ(vals[1].name, "LegacyMode");
    EXPECT_TRUE(reg.subkeys(std::string(kParams) + "\\Device0").empty());
    EXPECT_TRUE(reg.values("HKEY_LOCAL_MACHINE\\Nothing").empty());
}

TEST(Registry, DeletesValuesAndKeysWithTheirSubkeys) {
    TempDir dir;
    Registry reg(dir / "r.ini");
    const std::string clsid = "HKEY_CLASSES_ROOT\\CLSID\\{3C1A7E31-9D4B-4F60-A8E2-6B5D0F3C9A11}";
    ASSERT_TRUE(reg.setString(clsid, "", "Lanbox Class"));
    ASSERT_TRUE(reg.setString(clsid + "\\ProgID", "", "LanboxControl.Lanbox.1"));
    // A key made this way has no values at all, yet it must count as existing.
    ASSERT_TRUE(reg.createKey(clsid + "\\Programmable"));
    ASSERT_TRUE(reg.setString(clsid + "\\LocalServer32", "", "/usr/bin/vqtcpip"));
    ASSERT_TRUE(reg.setString("HKEY_CLASSES_ROOT\\CLSIDX", "", "neighbour"));
    EXPECT_TRUE(reg.keyExists(clsid + "\\programmable"));

    EXPECT_TRUE(reg.deleteValue(clsid + "\\ProgID", ""));
    EXPECT_EQ(reg.getValue(clsid + "\\ProgID", ""), std::nullopt);
    EXPECT_TRUE(reg.keyExists(clsid + "\\ProgID")); // the key outlives its last value
    // A missing value and a missing key give the same error, so a caller cannot tell the two cases
    // apart by it.
    EXPECT_EQ(reg.deleteValue(clsid + "\\ProgID", "").error, std::errc::no_such_file_or_directory);
    EXPECT_EQ(reg.deleteValue(clsid + "\\Nope", "x").error, std::errc::no_such_file_or_directory);

    EXPECT_TRUE(reg.deleteKey(clsid));
    EXPECT_FALSE(reg.keyExists(clsid));
    EXPECT_FALSE(reg.keyExists(clsid + "\\LocalServer32"));
    EXPECT_TRUE(reg.keyExists("HKEY_CLASSES_ROOT\\CLSID")); // the parent stays
    EXPECT_EQ(reg.getString("HKEY_CLASSES_ROOT\\CLSIDX", ""), "neighbour");
    EXPECT_EQ(reg.deleteKey(clsid).error, std::errc::no_such_file_or_directory);
}

TEST(Registry, InvalidKeyPathsAreRefused) {
    TempDir dir;
    Registry reg(dir / "r.ini");
    // Refused are paths with no name in them, with an empty part in the middle, with a line break,
    // or of blanks alone. A line break would split the section header in the file.
    for (const char* bad : {"", "\\", "A\\\\B", "A\nB", "  "}) {
        EXPECT_EQ(reg.setDword(bad, "x", 1).error, std::errc::invalid_argument) << bad;
        EXPECT_EQ(reg.deleteKey(bad).error, std::errc::invalid_argument) << bad;
        EXPECT_FALSE(reg.keyExists(bad));
    }
    // The path is checked before anything is written, so a refused call does not leave even an
    // empty file behind.
    EXPECT_FALSE(fs::exists(reg.file()));
}

struct ParseCase {
    const char* name;
    std::string text;
    std::string expectedSerialized;
};

// GoogleTest finds this overload by the type of its argument and prints the short name in its
// messages instead of the raw bytes of the struct.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class RegistryParse : public ::testing::TestWithParam<ParseCase> {};

// Serializing the parsed store gives one normal form, so a single string comparison shows both
// what was kept and what was dropped.
TEST_P(RegistryParse, SkipsWhatItCannotRead) {
    EXPECT_EQ(Store::parse(GetParam().text).serialize(), GetParam().expectedSerialized)
        << GetParam().name;
}

// A bad line costs just that line, while a bad header also drops the values below it, so that they
// don't land in the previous key. On duplicates the first value read wins, unlike the setters,
// which replace. In the quoted names case, "" and @ are the same name, so "d" stays and "e" is
// dropped. In the last case, [\A\B\] becomes [A\B] without a section for A: parsing does not add
// parent keys.
INSTANTIATE_TEST_SUITE_P(
    Registry, RegistryParse,
    ::testing::Values(
        ParseCase{"crlf and comments", "; note\r\n[A]\r\nx=dword:1\r\n\r\n", "[A]\nx=dword:00000001\n"},
        ParseCase{"value before any key", "x=\"1\"\n[A]\n", "[A]\n"},
        ParseCase{"bad dword", "[A]\na=dword:xyz\nb=dword:123456789\nc=dword:\nd=dword:FF\n",
                  "[A]\nd=dword:000000ff\n"},
        ParseCase{"bad hex", "[A]\na=hex:1,2,\nb=hex:123\nc=hex:zz\nd=hex: 0a , B \n",
                  "[A]\nd=hex:0a,0b\n"},
        ParseCase{"bad strings", "[A]\na=\"open\nb=\"x\\q\"\nc=\"x\" tail\nd=\"\\x4\"\ne=\"ok\\x41\"\n",
                  "[A]\ne=\"okA\"\n"},
        ParseCase{"unknown type and no equals", "[A]\na=sz:1\nb\n=\"x\"\nc=\"y\"\n",
                  "[A]\nc=\"y\"\n"},
        ParseCase{"bad headers drop their values", "[B\na=\"1\"\n[A\\\\B]\nb=\"2\"\n[]\nc=\"3\"\n",
                  ""},
        ParseCase{"duplicate sections merge, first value wins",
                  "[A]\nx=\"1\"\n[a]\nX=\"2\"\ny=\"3\"\n", "[A]\nx=\"1\"\ny=\"3\"\n"},
        ParseCase{"quoted names", "[A]\n\"a=b\" = \"1\"\n\"\"=\"d\"\n@=\"e\"\n\"@\"=\"f\"\n",
                  "[A]\n\"a=b\"=\"1\"\n@=\"d\"\n\"@\"=\"f\"\n"},
        ParseCase{"header with trailing text and backslashes", "[\\A\\B\\] x\nv=dword:2\n",
                  "[A\\B]\nv=dword:00000002\n"}),
    [](const auto& info) {
        std::string n = info.param.name;
        // GoogleTest allows only letters, digits and underscores in these names, so "bad hex"
        // becomes bad_hex. Names must still differ after this. The cast is needed because isalnum
        // is undefined for negative char values.
        for (char& c : n)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return n;
    });

TEST(Registry, MissingFileIsAnEmptyStore) {
    TempDir dir;
    Registry reg(dir / "none.ini");
    EXPECT_FALSE(reg.keyExists("HKEY_LOCAL_MACHINE"));
    EXPECT_EQ(reg.getString(kServer, "IP"), std::nullopt);
    EXPECT_TRUE(reg.subkeys("").empty());
    // Reading must not create the file as a side effect.
    EXPECT_FALSE(fs::exists(dir / "none.ini"));
}

TEST(Registry, WritesCreateTheFolderPrivate) {
    TempDir dir;
    Registry reg(dir / "a/b/registry.ini");
    ASSERT_TRUE(reg.setDword("K", "v", 7));
    // Both missing levels must be private, not just the innermost one.
    EXPECT_EQ(fs::status(dir / "a").permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(dir / "a/b").permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(reg.getDword("k", "V"), 7u);
}

TEST(Registry, UnwritableLocationIsReportedAndTheStoreKept) {
    TempDir dir;
    spit(dir / "file", "x");
    Registry underFile(dir / "file/registry.ini");
    EXPECT_EQ(underFile.setDword("K", "v", 1).error, std::errc::not_a_directory);

    // A store that cannot be read is never replaced.
    fs::create_directory(dir / "registry.ini");
    // A directory in the file's place makes reading fail for a reason other than absence, and does
    // so even for root, whom permission bits would not stop. Taking this for an empty store would
    // let a write replace it.
    Registry unreadable(dir / "registry.ini");
    EXPECT_FALSE(unreadable.setDword("K", "v", 1));
    EXPECT_TRUE(fs::is_directory(dir / "registry.ini"));
}

TEST(Registry, SeesChangesMadeThroughAnotherObject) {
    TempDir dir;
    Registry a(dir / "r.ini");
    // Both objects are made before the file exists, so neither may go on answering from what it
    // saw at first.
    Registry b(dir / "r.ini");
    ASSERT_TRUE(a.setString(kServer, "IP", "1.2.3.4"));
    EXPECT_EQ(b.getString(kServer, "IP"), "1.2.3.4");
    ASSERT_TRUE(b.setString(kServer, "IP", "5.6.7.8"));
    EXPECT_EQ(a.getString(kServer, "IP"), "5.6.7.8");
}

TEST(Registry, WritersInTwoProcessesBothLand) {
    TempDir dir;
    fs::path f = dir / "registry.ini";
    constexpr int kValues = 50;
    pid_t kids[2];
    for (int k = 0; k < 2; ++k) {
        kids[k] = ::fork();
        ASSERT_GE(kids[k], 0);
        if (kids[k] == 0) {
            Registry reg(f);
            bool ok = true;
            // The two children write different names, such as w1_7 with the value 1007, so a lost
            // update shows as a missing value. The child leaves through _exit, because a normal
            // return would run the TempDir destructor and delete the folder under the other
            // writer.
            for (int i = 0; i < kValues; ++i)
                ok = ok && reg.setDword(kParams, "w" + std::to_string(k) + "_" + std::to_string(i),
                                        static_cast<std::uint32_t>(k * 1000 + i));
            ::_exit(ok ? 0 : 1);
        }
    }
    for (pid_t pid : kids) {
        int status = 0;
        // Both children must have ended before the values are counted.
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    Registry reg(f);
    EXPECT_EQ(reg.values(kParams).size(), 2u * kValues);
    for (int k = 0; k < 2; ++k)
        for (int i = 0; i < kValues; ++i)
            EXPECT_EQ(reg.getDword(kParams, "w" + std::to_string(k) + "_" + std::to_string(i)),
                      static_cast<std::uint32_t>(k * 1000 + i));
}

TEST(Registry, DefaultFileFollowsTheConfigurationFolder) {
    TempDir dir;
    const char* saved = std::getenv("TUNEDECK_HOME");
    // Copied at once, since the pointer from getenv may become invalid when setenv changes the
    // variable.
    std::string savedHome = saved ? saved : "";
    ::setenv("TUNEDECK_HOME", dir.path().c_str(), 1);
    EXPECT_EQ(defaultPath(), dir / "config/registry.ini");
    Registry reg;
    EXPECT_EQ(reg.file(), dir / "config/registry.ini");
    ASSERT_TRUE(reg.setDword("K", "v", 1));
    EXPECT_TRUE(fs::exists(dir / "config/registry.ini"));

    ::unsetenv("TUNEDECK_HOME");
    ::setenv("XDG_CONFIG_HOME", (dir / "xdg").c_str(), 1);
    // Under XDG_CONFIG_HOME the file sits in a tunedeck subfolder, whereas under TUNEDECK_HOME it
    // sits in config.
    EXPECT_EQ(defaultPath(), dir / "xdg/tunedeck/registry.ini");
    ::unsetenv("XDG_CONFIG_HOME");
    if (saved)
        ::setenv("TUNEDECK_HOME", savedHome.c_str(), 1);
}

TEST(Registry, WritersKilledMidWriteLeaveAWholeStoreAndNoTemporaries) {
    TempDir dir;
    fs::path f = dir / "registry.ini";
    const std::string big(8 * 1024, 'v');
    {
        Registry reg(f);
        // Twenty values of 8 KiB make a store of about 160 KiB, which the killed writers never
        // change on purpose, so that damage to it can be detected.
        for (int i = 0; i < 20; ++i) ASSERT_TRUE(reg.setString(kServer, "fixed" + std::to_string(i), big));
    }
    // A fixed seed gives the same series of delays on each run, from 0 to 2999 microseconds, so
    // the kills are spread over different moments of a write. Unsigned overflow in the step is
    // well defined and simply wraps.
    unsigned seed = 7;
    for (int round = 0; round < 60; ++round) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            Registry reg(f);
            // Has no exit: the child runs until SIGKILL, which cannot be caught, so none of its
            // cleanup code gets to run.
            for (std::uint32_t i = 0;; ++i) reg.setDword(kParams, "counter", i);
        }
        seed = seed * 1103515245u + 12345u;
        ::usleep(seed % 3000);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        Registry reg(f);
        for (int i = 0; i < 20; ++i)
            ASSERT_EQ(reg.getString(kServer, "fixed" + std::to_string(i)), big) << "round " << round;
    }
    Registry reg(f);
    // One complete write comes before the search for leftovers, so temporaries from killed writers
    // only have to be gone after the next successful write. It also shows that a dead writer does
    // not block later ones.
    ASSERT_TRUE(reg.setDword(kParams, "counter", 1));
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}
