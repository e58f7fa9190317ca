// Builds a motor family file from its text table: table_to_qfm <table.txt> <FILE.QFM>
#include "motor/motor_file.h"
#include "motor/sample_table.h"

#include <cstdio>
#include <fstream>
#include <sstream>

using namespace tunedeck::configurator::motor;

int main(int argc, char** argv) {
    // Wrong usage exits with 2, a failed read, parse or write with 1, so a build script can tell
    // them apart.
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <table.txt> <FILE.QFM>\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    std::vector<MotorRecord> records;
    std::string error;
    // The whole table is parsed before the target is touched, so a faulty table leaves an existing
    // family file as it was.
    if (!ParseSampleTable(text.str(), records, error)) {
        std::fprintf(stderr, "%s: %s: %s\n", argv[0], argv[1], error.c_str());
        return 1;
    }
    std::vector<uint8_t> content;
    for (auto& r : records) {
        // Each record must end in CR LF, and this has to be set before encode() turns the record
        // into bytes.
        r.RecordEnd = {'\r', '\n'};
        auto b = r.encode();
        content.insert(content.end(), b.begin(), b.end());
    }
    if (!ReplaceFileContent(argv[2], content, error)) {
        std::fprintf(stderr, "%s: %s: %s\n", argv[0], argv[2], error.c_str());
        return 1;
    }
    return 0;
}
