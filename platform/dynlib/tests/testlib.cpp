// A stand-in product-table library: where it was built, an initialisation counter and,
// unless left out, a long-value entry point.
#include <cstdint>

namespace {
int initCalls = 0;
}

extern "C" {

const char* TestLibWhere() { return TESTLIB_WHERE; }

int VQIPInitializeTable() { return ++initCalls; }

#if TESTLIB_HAS_GETLONG
int VQIPVariableGetLongValue(void*, void*, const char* name, std::int32_t* value) {
    *value = name && name[0] == 'V' ? 42 : -1;
    return 0;
}
#endif

int VQIPVariableGetStringValue(void*, void*, const char*, char* buffer, int len) {
    const char text[] = "2.5";
    if (len < 1) return 0x800022;
    int i = 0;
    for (; i < len - 1 && text[i]; ++i) buffer[i] = text[i];
    buffer[i] = 0;
    return 0;
}

} // extern "C"
