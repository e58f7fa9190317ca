// A motor database file of arbitrary bytes, as the motor screen reads it: the file opened
// read-only, each 256-byte record and its name read, the records decoded onto both pages
// (the first as the family header), the shown gain, the model search, and the user page
// encoded back. None may crash; a record decoded and encoded again gives its stored bytes.
#include "motor/motor_file.h"
#include "motor/motor_page.h"
#include "motor/motor_record.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

using namespace tunedeck::configurator::motor;

namespace {
void check(bool ok) {
    if (!ok) std::abort();
}

// A file of its own for the run, removed at exit (kept on the heap, so it outlives the
// exit handlers).
const std::filesystem::path& scratchFile() {
    static const std::filesystem::path* file = [] {
        auto* dir = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                              ("fuzz_motor_file." + std::to_string(::getpid())));
        std::filesystem::create_directories(*dir);
        static const std::filesystem::path* folder = dir;
        std::atexit([] { std::error_code e; std::filesystem::remove_all(*folder, e); });
        return new std::filesystem::path(*dir / "FAMILY.QFM");
    }();
    return *file;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        std::ofstream out(scratchFile(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    MotorFile file;
    std::string error;
    if (!file.openForReading(scratchFile(), error)) std::abort();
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
