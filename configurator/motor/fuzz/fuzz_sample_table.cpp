// The sample family's text table under arbitrary text: the table read into records, each
// stored and read back. None may crash; a table read without fault gives whole records that
// survive their own encoding.
#include "motor/motor_record.h"
#include "motor/sample_table.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace tunedeck::configurator::motor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<MotorRecord> records;
    std::string error;
    if (!ParseSampleTable(text, records, error)) return 0;
    for (const MotorRecord& r : records) {
        if (r.ModelName.size() != kModelNameWidth || r.Description.size() != kDescriptionWidth) std::abort();
        const MotorRecord::Bytes bytes = r.encode();
        if (MotorRecord::decode(bytes.data()).encode() != bytes) std::abort();
    }
    return 0;
}
