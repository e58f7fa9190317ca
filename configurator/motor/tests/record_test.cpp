// The stored record: every field at its offset and width, little-endian, texts padded with
// blanks, CR LF at the end; the files: counting, reading, the name-only read, writing past
// the end; the family file list and the sample family file.
#include "motor/motor_file.h"
#include "motor/sample_table.h"
#include "motor_test_util.h"

#include <fstream>
#include <sstream>

namespace tunedeck::configurator::motor::test {
namespace {

// Puts a signed value together from its bytes, lowest first, so the result does not depend on the
// byte order of the host. The bytes gather in an unsigned type and the sign comes with the last
// cast: 0x11, 0xFC gives 0xFC11, which is -1007.
template <class T>
T At(const MotorRecord::Bytes& b, size_t offset) {
    std::make_unsigned_t<T> u = 0;
    for (size_t i = 0; i < sizeof(T); ++i) u |= static_cast<std::make_unsigned_t<T>>(b[offset + i]) << (8 * i);
    return static_cast<T>(u);
}

// Fills the numeric fields through tables of offset and member pointer, encodes, and looks for the
// same values at those offsets. The tables have to cover the whole layout: 75 bytes of text, 32
// fields of 2 bytes and 12 of 4 bytes reach offset 187, then 67 filler bytes and the CR LF make
// 256.
TEST(MotorRecord, EveryFieldAtItsOffset) {
    MotorRecord r;
    int v = 0;
    // Distinct values, so a field at a wrong offset or width shows.
    auto s16 = [&](int16_t& f) { f = static_cast<int16_t>(-1000 - 7 * ++v); };
    // The counter runs on from the 32 narrow fields, so the first value here is -100000 * 33 - 3 =
    // -3300003. It does not fit in 16 bits, so a field written too narrow fails.
    auto s32 = [&](int32_t& f) { f = -100000 * ++v - 3; };
    struct F16 { size_t off; int16_t MotorRecord::*f; };
    struct F32 { size_t off; int32_t MotorRecord::*f; };
    const F16 f16[] = {{75, &MotorRecord::MOTORTYPE}, {77, &MotorRecord::MIPEAK}, {79, &MotorRecord::MICONT},
                       {85, &MotorRecord::MBEMF}, {87, &MotorRecord::MBEMFCOMP}, {97, &MotorRecord::MPOLES},
                       {99, &MotorRecord::MENCTYPE}, {113, &MotorRecord::MHINVA}, {115, &MotorRecord::MHINVB},
                       {117, &MotorRecord::MHINVC}, {119, &MotorRecord::Spare1}, {121, &MotorRecord::MRESPOLES},
                       {123, &MotorRecord::MPHASE}, {125, &MotorRecord::Spare2}, {127, &MotorRecord::Spare3},
                       {129, &MotorRecord::Spare4}, {131, &MotorRecord::MLGAINP}, {133, &MotorRecord::MLGAINZ},
                       {135, &MotorRecord::MLGAINC}, {137, &MotorRecord::Spare5}, {139, &MotorRecord::Spare6},
                       {141, &MotorRecord::MTANGLP}, {143, &MotorRecord::MTANGLC}, {145, &MotorRecord::MVANGLF},
                       {147, &MotorRecord::MVANGLH}, {153, &MotorRecord::Spare7}, {159, &MotorRecord::Spare9},
                       {161, &MotorRecord::Spare10}, {163, &MotorRecord::Spare11}, {165, &MotorRecord::Spare12},
                       {183, &MotorRecord::Spare17}, {185, &MotorRecord::Spare18}};
    const F32 f32[] = {{81, &MotorRecord::MSPEED}, {89, &MotorRecord::MJ}, {93, &MotorRecord::MLMIN},
                       {101, &MotorRecord::MENCRES}, {105, &MotorRecord::MENCOFF}, {109, &MotorRecord::MSININT},
                       {149, &MotorRecord::MPITCH}, {155, &MotorRecord::Spare8}, {167, &MotorRecord::Spare13},
                       {171, &MotorRecord::Spare14}, {175, &MotorRecord::Spare15}, {179, &MotorRecord::Spare16}};
    for (auto& f : f16) s16(r.*f.f);
    for (auto& f : f32) s32(r.*f.f);
    r.setModelName("ABC");
    r.setDescription(std::string(60, 'd'));  // cut to 50
    for (size_t i = 0; i < r.Filler.size(); ++i) r.Filler[i] = static_cast<char>(i + 1);

    auto b = r.encode();
    EXPECT_EQ(std::string(b.begin(), b.begin() + 25), "ABC" + std::string(22, ' '));
    EXPECT_EQ(std::string(b.begin() + 25, b.begin() + 75), std::string(50, 'd'));
    for (auto& f : f16) EXPECT_EQ(At<int16_t>(b, f.off), r.*f.f) << "offset " << f.off;
    for (auto& f : f32) EXPECT_EQ(At<int32_t>(b, f.off), r.*f.f) << "offset " << f.off;
    for (size_t i = 0; i < 67; ++i) EXPECT_EQ(b[187 + i], i + 1);
    EXPECT_EQ(b[254], 13);
    EXPECT_EQ(b[255], 10);
    // Little-endian, byte by byte.
    r.MSPEED = 0x11223344;
    // The earlier bytes are a copy and do not follow the field, so the record is encoded again.
    // Bytes written out by hand do not rely on At being right.
    b = r.encode();
    EXPECT_EQ((std::vector<int>{b[81], b[82], b[83], b[84]}), (std::vector<int>{0x44, 0x33, 0x22, 0x11}));
    // And back, field for field.
    EXPECT_EQ(MotorRecord::decode(b.data()), r);
}

TEST(MotorRecord, TextsKeepTheirBytes) {
    // Windows-1252 bytes (é, ü) stay as they are; longer names are cut at 25.
    MotorRecord r;
    // The text before the digits takes 15 bytes, so 10 of the 20 digits fit into 25. Turning 0xC9
    // into UTF-8 would need two bytes for it and push digits out.
    r.setModelName("MOTEUR \xC9L\xC9GANT 12345678901234567890");
    auto b = r.encode();
    EXPECT_EQ(std::string(b.begin(), b.begin() + 25), std::string("MOTEUR \xC9L\xC9GANT 1234567890", 25));
    EXPECT_EQ(MotorRecord::decode(b.data()).ModelName, r.ModelName);
}

class MotorFileTest : public ::testing::Test {
protected:
    TempHome home;
    fs::path path = home.path() / "FAMILY.QFM";
};

TEST_F(MotorFileTest, CountsReadsAndWritesRecords) {
    // 700 bytes: two whole records and a 188-byte piece, which is not counted.
    std::vector<uint8_t> bytes(700, 'x');
    auto a = NamedRecord("FIRST", 1).encode(), b = NamedRecord("SECOND", 2).encode();
    std::copy(a.begin(), a.end(), bytes.begin());
    std::copy(b.begin(), b.end(), bytes.begin() + 256);
    WriteAll(path, bytes);

    MotorFile f;
    std::string error;
    ASSERT_TRUE(f.open(path, error)) << error;
    EXPECT_EQ(f.recordCount(), 2);

    // Known contents let the test see whether a failed read changes the buffer. Record 3 would
    // need bytes 512 to 767, but the file ends at 699.
    MotorRecord buf = NamedRecord("OLD", 5);
    EXPECT_FALSE(f.readRecord(3, buf));          // the trailing piece is not a record
    EXPECT_EQ(buf, NamedRecord("OLD", 5));       // and the buffer is untouched
    ASSERT_TRUE(f.readRecord(2, buf));
    EXPECT_EQ(buf, NamedRecord("SECOND", 2));

    // The name-only read replaces the name and nothing else.
    buf = NamedRecord("KEEP", 7);
    ASSERT_TRUE(f.readName(1, buf));
    MotorRecord expected = NamedRecord("KEEP", 7);
    expected.setModelName("FIRST");
    EXPECT_EQ(buf, expected);

    // Writing record 4 extends the file to four records; the piece becomes part of record 3.
    MotorRecord w = NamedRecord("FOURTH", 4);
    // A wrong ending goes in on purpose: writeRecord puts the CR back in the caller's own record,
    // so w is changed by the call.
    w.RecordEnd = {'?', '?'};
    ASSERT_TRUE(f.writeRecord(4, w, error)) << error;
    EXPECT_EQ(w.RecordEnd[0], '\r');
    EXPECT_EQ(f.recordCount(), 4);
    auto now = ReadAll(path);
    ASSERT_EQ(now.size(), 1024u);
    auto fourth = NamedRecord("FOURTH", 4).encode();
    EXPECT_EQ(std::vector<uint8_t>(now.begin() + 768, now.end()), std::vector<uint8_t>(fourth.begin(), fourth.end()));
}

TEST_F(MotorFileTest, OpeningAMissingFileCreatesItEmpty) {
    MotorFile f;
    std::string error;
    ASSERT_TRUE(f.open(path, error));
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(f.recordCount(), 0);
}

// /dev/full is a Linux device that can be opened but refuses writes for lack of space. The open
// must therefore pass, and writeRecord itself has to see the failure: data left in a buffer would
// be reported as written.
TEST_F(MotorFileTest, AFullDiskIsReported) {
    MotorFile f;
    std::string error;
    ASSERT_TRUE(f.open("/dev/full", error)) << error;
    MotorRecord r;
    EXPECT_FALSE(f.writeRecord(1, r, error));
    EXPECT_NE(error.find("space"), std::string::npos) << error;
}

TEST_F(MotorFileTest, FamilyFilesMatchTheExtensionInAnyCase) {
    fs::path installed = home.path() / "installed";
    fs::create_directories(installed);
    for (auto n : {"b.qfm", "A.QFM", "c.Qfm", "notes.txt", "d.QFM.bak"}) WriteAll(installed / n, {});
    // A directory has to be left out even though its name matches.
    fs::create_directories(installed / "DIR.QFM");
    ::setenv("TUNEDECK_DATA_DIR", installed.c_str(), 1);
    WriteAll(UserMotorFilePath(), {});
    auto files = FamilyFiles();
    ::unsetenv("TUNEDECK_DATA_DIR");
    std::vector<std::string> names;
    for (auto& p : files) names.push_back(p.filename().string());
    // This is not plain byte order, which would put USER.QFM before b.qfm.
    EXPECT_EQ(names, (std::vector<std::string>{"A.QFM", "b.qfm", "c.Qfm", "USER.QFM"}));
    EXPECT_EQ(UserMotorFilePath().parent_path(), home.path() / "data");
    EXPECT_EQ(BackupPath(home.path() / "USER.QFM"), home.path() / "USER.BAK");
    // The name is cut at its first dot, not its last: replacing just the extension would give
    // my.motors.BAK.
    EXPECT_EQ(BackupPath(home.path() / "my.motors.qfm"), home.path() / "my.BAK");
}

TEST(SampleFamily, BuiltFromItsTable) {
    std::ifstream in(MOTOR_SAMPLE_TABLE);
    std::stringstream text;
    text << in.rdbuf();
    std::vector<MotorRecord> records;
    std::string error;
    ASSERT_TRUE(ParseSampleTable(text.str(), records, error)) << error;
    ASSERT_GE(records.size(), 3u);

    auto bytes = ReadAll(MOTOR_SAMPLE_QFM);
    ASSERT_EQ(bytes.size(), records.size() * 256);
    MotorFile f;
    ASSERT_TRUE(f.openForReading(MOTOR_SAMPLE_QFM, error)) << error;
    MotorRecord r;
    ASSERT_TRUE(f.readRecord(1, r));
    EXPECT_EQ(r.ModelName, PadOrCut("SAMPLE", 25));
    ASSERT_TRUE(f.readRecord(4, r));
    EXPECT_EQ(r.ModelName, PadOrCut("SM-80-750", 25));
    // The numbers are in the drive's units: the receive test shows a MIPEAK of 45 as 4.5, so 150
    // stands for 15, and an MJ of 196 for 0.000196.
    EXPECT_EQ(r.MIPEAK, 150);
    EXPECT_EQ(r.MJ, 196);
    EXPECT_EQ(r.MENCTYPE, 7);
    EXPECT_EQ(r.MSININT, 256);
    EXPECT_EQ(r.MLGAINP, 4);

    // A table fault names its line.
    EXPECT_FALSE(ParseSampleTable("HEADER|X|Y\nM|short\n", records, error));
    EXPECT_EQ(error.rfind("line 2:", 0), 0u) << error;

    // A choice field out of its range (or beyond 16 bits) is a fault of its line, not a record.
    const std::string fields = "|4.5|1.5|6000|14|50|0.000012|4.5|8|40|70|100|23|10|25|15|";
    for (const std::string& motor : {"M|d|9" + fields + "0|0|0|0|0|0|0|0|2|0",
                                     "M|d|0" + fields + "1e9|0|0|0|0|0|0|0|2|0",
                                     "M|d|0" + fields + "0|0|0|0|0|2|0|0|2|0",
                                     "M|d|0" + fields + "-1|0|0|0|0|0|0|0|2|0"}) {
        EXPECT_FALSE(ParseSampleTable("HEADER|X|Y\n" + motor + "\n", records, error)) << motor;
        EXPECT_EQ(error.rfind("line 2:", 0), 0u) << error;
    }
    // The upper ends that must still pass: 9 in the first column after the shared fields and 1 in
    // the sixth to eighth. Passing also shows that the shared fields are accepted, so the rows
    // above fail by their one bad value.
    EXPECT_TRUE(ParseSampleTable("HEADER|X|Y\nM|d|0" + fields + "9|0|0|0|0|1|1|1|2|0\n", records, error)) << error;
}

} // namespace
} // namespace tunedeck::configurator::motor::test
