// The text table the sample family file is built from. One line per record, fields
// separated by "|"; blank lines and lines starting with "#" are skipped.
//   HEADER|<family name>|<family description>                     (the first record)
//   <model>|<description>|<motor type 0-3>|<the 15 values of the user grid rows 1-15>|
//     <encoder option>|<resolution>|<offset>|<sine multiplier>|<pole pitch>|
//     <Hall A>|<Hall B>|<Hall C>|<resolver poles>|<resolver phase>
// Values are written as the user page shows them and stored through its encoding.
#pragma once

#include "motor/motor_record.h"

#include <string>
#include <vector>

namespace tunedeck::configurator::motor {

// The records of the table; false with the line and its fault in `error`.
bool ParseSampleTable(const std::string& text, std::vector<MotorRecord>& records, std::string& error);

} // namespace tunedeck::configurator::motor
