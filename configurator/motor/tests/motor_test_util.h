// Shared helpers of the motor tests: a temporary folder as the program's home, scripted
// boxes, and small file helpers.
#pragma once

#include "motor/motor_file.h"
#include "motor/motor_record.h"
#include "platform/dialogs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace tunedeck::configurator::motor::test {

namespace fs = std::filesystem;
namespace dlg = tunedeck::dialogs;

// TUNEDECK_HOME in a fresh temporary folder for the test's life.
class TempHome {
public:
    TempHome() {
        std::string pattern = (fs::temp_directory_path() / "motor-test-XXXXXX").string();
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        dir_ = ::mkdtemp(buf.data());
        if (const char* h = std::getenv("TUNEDECK_HOME")) saved_ = h;
        ::setenv("TUNEDECK_HOME", dir_.c_str(), 1);
    }
    ~TempHome() {
        if (saved_) ::setenv("TUNEDECK_HOME", saved_->c_str(), 1);
        else ::unsetenv("TUNEDECK_HOME");
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    const fs::path& path() const { return dir_; }

private:
    fs::path dir_;
    std::optional<std::string> saved_;
};

inline std::vector<uint8_t> ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void WriteAll(const fs::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A record with a name, a description and distinct bytes everywhere else.
inline MotorRecord NamedRecord(const std::string& name, int seed = 1) {
    MotorRecord r;
    r.setModelName(name);
    r.setDescription("Description of " + name);
    r.MIPEAK = static_cast<int16_t>(10 * seed);
    r.MSPEED = 1000 * seed;
    r.Spare8 = 0x01020304 * seed;
    r.Filler.fill(static_cast<char>('a' + seed % 26));
    return r;
}

// A file of records, each as given.
inline void WriteRecords(const fs::path& p, std::vector<MotorRecord> records) {
    std::vector<uint8_t> all;
    for (auto& r : records) {
        auto b = r.encode();
        all.insert(all.end(), b.begin(), b.end());
    }
    WriteAll(p, all);
}

} // namespace tunedeck::configurator::motor::test
