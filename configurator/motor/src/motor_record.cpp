/*
 * Turns a motor record into its fixed-width byte layout and back. Both directions run through
 * walk, which visits the fields in stored order and hands each to a Writer or a Reader that
 * advances its own byte pointer. There are no explicit offsets, so a field's position follows from
 * the order and the types of those before it.
 */
#include "motor/motor_record.h"

#include <cstring>

namespace tunedeck::configurator::motor {

namespace {

// One pass over the fields in stored order, shared by encode and decode so the two can
// never disagree about an offset.
template <class Io, class Rec>
void walk(Io& io, Rec& r) {
    // Moving, adding or resizing a field shifts everything after it and makes existing records
    // unreadable.
    io.text(r.ModelName, kModelNameWidth);
    io.text(r.Description, kDescriptionWidth);
    io(r.MOTORTYPE);
    io(r.MIPEAK);
    io(r.MICONT);
    io(r.MSPEED);
    io(r.MBEMF);
    io(r.MBEMFCOMP);
    io(r.MJ);
    io(r.MLMIN);
    io(r.MPOLES);
    io(r.MENCTYPE);
    io(r.MENCRES);
    io(r.MENCOFF);
    io(r.MSININT);
    io(r.MHINVA);
    io(r.MHINVB);
    io(r.MHINVC);
    // Spares and filler are carried along so that reading and rewriting a record preserves their
    // bytes.
    io(r.Spare1);
    io(r.MRESPOLES);
    io(r.MPHASE);
    io(r.Spare2);
    io(r.Spare3);
    io(r.Spare4);
    io(r.MLGAINP);
    // Zero-current gain comes before the continuous one here, unlike the page's row order.
    io(r.MLGAINZ);
    io(r.MLGAINC);
    io(r.Spare5);
    io(r.Spare6);
    io(r.MTANGLP);
    io(r.MTANGLC);
    io(r.MVANGLF);
    io(r.MVANGLH);
    io(r.MPITCH);
    io(r.Spare7);
    io(r.Spare8);
    io(r.Spare9);
    io(r.Spare10);
    io(r.Spare11);
    io(r.Spare12);
    io(r.Spare13);
    io(r.Spare14);
    io(r.Spare15);
    io(r.Spare16);
    io(r.Spare17);
    io(r.Spare18);
    io.raw(r.Filler.data(), kFillerWidth);
    io.raw(r.RecordEnd.data(), 2);
}

// Stores numbers low byte first on any host: 300 becomes 2C 01. The unsigned copy gives negatives
// their two's complement bytes, so -2 becomes FE FF.
struct Writer {
    uint8_t* p;
    template <class T>
    void operator()(T v) {
        auto u = static_cast<std::make_unsigned_t<T>>(v);
        for (size_t i = 0; i < sizeof(T); ++i) *p++ = static_cast<uint8_t>(u >> (8 * i));
    }
    void text(const std::string& s, int width) {
        std::string f = PadOrCut(s, static_cast<size_t>(width));
        std::memcpy(p, f.data(), static_cast<size_t>(width));
        p += width;
    }
    void raw(const char* s, int n) {
        std::memcpy(p, s, static_cast<size_t>(n));
        p += n;
    }
};

// Mirrors Writer; the final cast restores the sign. Texts keep their padding, which the page code
// trims where needed.
struct Reader {
    const uint8_t* p;
    template <class T>
    void operator()(T& v) {
        std::make_unsigned_t<T> u = 0;
        for (size_t i = 0; i < sizeof(T); ++i)
            u = static_cast<std::make_unsigned_t<T>>(u | (static_cast<std::make_unsigned_t<T>>(*p++) << (8 * i)));
        v = static_cast<T>(u);
    }
    void text(std::string& s, int width) {
        s.assign(reinterpret_cast<const char*>(p), static_cast<size_t>(width));
        p += width;
    }
    void raw(char* s, int n) {
        std::memcpy(s, p, static_cast<size_t>(n));
        p += n;
    }
};

} // namespace

// "AB" at width 4 gives two letters and two spaces; "ABCDE" gives "ABCD".
std::string PadOrCut(std::string_view text, size_t width) {
    std::string s(text.substr(0, width));
    s.resize(width, ' ');
    return s;
}

// The buffer must hold a whole record, since the length is not checked.
void MotorRecord::encode(uint8_t* out) const {
    Writer w{out};
    walk(w, *this);
}

MotorRecord::Bytes MotorRecord::encode() const {
    Bytes b{};
    encode(b.data());
    return b;
}

// Needs a whole record of readable bytes. Field values are taken as they stand; DecodeMotor
// handles out-of-range types.
MotorRecord MotorRecord::decode(const uint8_t* bytes) {
    MotorRecord r;
    Reader rd{bytes};
    walk(rd, r);
    return r;
}

void MotorRecord::setModelName(std::string_view text) { ModelName = PadOrCut(text, kModelNameWidth); }
void MotorRecord::setDescription(std::string_view text) { Description = PadOrCut(text, kDescriptionWidth); }

} // namespace tunedeck::configurator::motor
