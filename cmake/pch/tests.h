// Precompiled for every test program of three sources or more: GoogleTest and the standard
// headers the tests use most. Nothing here may define a macro a test source could trip over.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>
