// A motor database file of arbitrary bytes, as the motor screen reads it: the file opened
// read-only, refused exactly when a whole record does not end with CR LF; then each 256-byte
// record and its name read, the records decoded onto both pages (the first as the family
// header), the shown gain, the model search, and the user page encoded back. None may crash;
// a record decoded and encoded again gives its stored bytes.
#include "motor/motor_file.h"
#include "motor/motor_page.h"
#include "motor/motor_record.h"

#include "fuzz_support.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzz = tunedeck::fuzz;
using namespace tunedeck::configurator::motor;

namespace {
using fuzz::check;

const std::filesystem::path& scratchFile() { return fuzz::scratchFile("fuzz_motor_file", "FAMILY.QFM"); }
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::writeInput(scratchFile(), data, size);
    MotorFile file;
    std::string error;
    bool motorFile = true;
    for (size_t n = 0; n < size / kRecordSize && n < kMaxRecords; ++n)
        if (data[n * kRecordSize + kRecordSize - 2] != '\r' || data[n * kRecordSize + kRecordSize - 1] != '\n')
            motorFile = false;
    const bool opened = file.openForReading(scratchFile(), error);
    check(opened == motorFile);
    if (!opened) {
        check(!error.empty() && !file.isOpen() && file.recordCount() == 0);
        return 0;
    }
    const int count = file.recordCount();
    check(count == static_cast<int>(size / kRecordSize));

    MotorRecord header;
    for (int n = 1; n <= count; ++n) {
        MotorRecord::Bytes stored{};
        check(file.readBytes(n, stored));
        MotorRecord record;
        check(file.readRecord(n, record));
        check(record == MotorRecord::decode(stored.data()));
        check(record.encode() == stored);
        MotorRecord named;
        check(file.readName(n, named));
        check(named.ModelName == record.ModelName);

        UserPage user;
        DatabasePage database;
        if (n == 1) {
            header = record;
            DecodeHeader(record, user);
            DecodeHeader(record, database);
            continue;
        }
        DecodeMotor(record, user);
        DecodeMotor(record, database);
        ShownGainC(record);
        // The page as shown, stored again (the Change of the user file).
        MotorRecord back = record;
        EncodeUserPage(user, back, (n & 1) != 0);
    }
    MotorRecord past;
    check(!file.readRecord(count + 1, past));
    if (count > 1) {
        MotorRecord buffer;
        const std::string model = header.ModelName.substr(0, 4);
        for (int n : FindModelRecords(file, count, model, buffer)) check(n >= 1 && n <= count);
    }
    return 0;
}
