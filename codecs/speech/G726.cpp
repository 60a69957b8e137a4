/*
 * Codes speech samples as 2 to 5 bit ADPCM codes and back, by predicting each sample and
 * quantising the difference with an adaptive step. For each code, EstimateSignal reads the state,
 * a code is chosen or received, and ReconstructAndUpdate rebuilds the signal and adapts the state
 * through G726UpdateState. Encoder and decoder run that same last step, which keeps their
 * predictors equal as long as they see the same codes in the same order. G726Encode and G726Decode
 * pack the codes into bytes and keep leftover bits in the state, so each stream and direction
 * needs its own state.
 */
#include "codecs/speech/G726.h"

#include <array>
#include <cstdlib>
#include <new>

namespace {

// The tables of one rate are symmetric (code I and code 2^bits - 1 - I share an entry), so
// only the lower half is written out; Mirror builds the whole table from it. They are ints:
// the largest W entry, 35904, does not fit in 16 bits.
template <size_t Half>
constexpr std::array<int, 2 * Half> Mirror(const std::array<int, Half> &half) {
    std::array<int, 2 * Half> full{};
    for (size_t i = 0; i < Half; ++i) {
        full[i] = half[i];
        full[2 * Half - 1 - i] = half[i];
    }
    return full;
}

// Constants of one code size. Indexed by code: dqln is the log2 size of the difference before the
// step size is added (7 fraction bits), w drives the step size and f the adaptation speed. levels
// holds the 2^(Bits-1) - 1 ascending decision thresholds that EncodeSample compares with the
// normalised log.
template <int Bits> struct RateTables;

template <> struct RateTables<2> {
    static constexpr auto dqln = Mirror<2>({116, 365});
    static constexpr auto w = Mirror<2>({-704, 14048});
    static constexpr auto f = Mirror<2>({0, 3584});
    static constexpr std::array<int, 1> levels = {261};
};

template <> struct RateTables<3> {
    // The -2048 entry stays negative after the step size is added (at most 5120 >> 2 = 1280), so
    // Reconstruct gives a zero difference for it.
    static constexpr auto dqln = Mirror<4>({-2048, 135, 273, 373});
    static constexpr auto w = Mirror<4>({-128, 960, 4384, 18624});
    static constexpr auto f = Mirror<4>({0, 512, 1024, 3584});
    static constexpr std::array<int, 3> levels = {8, 218, 331};
};

template <> struct RateTables<4> {
    static constexpr auto dqln = Mirror<8>({-2048, 4, 135, 213, 273, 323, 373, 425});
    static constexpr auto w = Mirror<8>({-384, 576, 1312, 2048, 3584, 6336, 11360, 35904});
    static constexpr auto f = Mirror<8>({0, 0, 0, 512, 512, 512, 1536, 3584});
    static constexpr std::array<int, 7> levels = {-124, 80, 178, 246, 300, 349, 400};
};

template <> struct RateTables<5> {
    static constexpr auto dqln = Mirror<16>(
        {-2048, -66, 28, 104, 169, 224, 274, 318, 358, 395, 429, 459, 488, 514, 539, 566});
    static constexpr auto w = Mirror<16>({448, 448, 768, 1248, 1280, 1312, 1856, 3200, 4512, 5728,
                                          7008, 8960, 11456, 14080, 16928, 22272});
    static constexpr auto f =
        Mirror<16>({0, 0, 0, 0, 0, 512, 512, 512, 512, 512, 1024, 1536, 2048, 2560, 3072, 3072});
    static constexpr std::array<int, 15> levels = {-122, -16, 68,  139, 198, 250, 298, 339,
                                                   378,  413, 445, 475, 502, 528, 553};
};

// The low 16 bits of v as a signed value: the standard's fixed-point blocks are 16 bits wide.
inline int Wrap16(int v) { return static_cast<int16_t>(v); }

// Number of significant bits of a non-negative value (0 for 0).
inline int BitCount(unsigned v) { return v == 0 ? 0 : 32 - __builtin_clz(v); }

// The 4-bit exponent, 6-bit mantissa form of a magnitude, with the sign in bit 15.
inline int16_t ToFloat(int magnitude, bool negative) {
    // Zero has no leading one to normalise, so it gets mantissa 32 with exponent 0; 0xFC20 is the
    // same with the sign set.
    if (magnitude == 0) {
        return static_cast<int16_t>(negative ? 0xFC20 : 0x20);
    }
    const int exp = BitCount(static_cast<unsigned>(magnitude));
    // The mantissa keeps its leading one and so lies in 32..63. Magnitude 22 has 5 bits: (5 << 6)
    // + 44 = 364. Subtracting 0x400 sets the sign without touching the ten bits below.
    const int value = (exp << 6) + ((magnitude << 6) >> exp);
    return static_cast<int16_t>(negative ? value - 0x400 : value);
}

// The predictor's view of the state for one code.
struct Estimate {
    int sez;  // zero-predictor part
    int se;   // whole signal estimate
    int y;    // quantiser step size
};

// Must run before the state is updated for the same code. The products carry one extra fraction
// bit, which the final shifts by 1 remove.
inline Estimate EstimateSignal(const G726State *s) {
    const int sezi = Wrap16(G726ZeroPredictor(s));
    const int sei = Wrap16(sezi + G726ScaledMultiply(s->a[1] >> 2, s->sr[1]) +
                           G726ScaledMultiply(s->a[0] >> 2, s->sr[0]));
    int y;
    // ap weighs the fast scale factor yu against the slow one, yl, which has 6 more fraction bits.
    // From 256 up, yu is used alone.
    if (s->ap >= 256) {
        y = s->yu;
    } else {
        y = s->yl >> 6;
        const int dif = s->yu - y;
        const int al = s->ap >> 2;
        if (dif > 0) {
            y += (dif * al) >> 6;
        } else if (dif < 0) {
            // Adding 63 rounds a negative product towards zero, as the positive branch does: dif =
            // -1 with al = 32 gives 0, not -1.
            y += (dif * al + 63) >> 6;
        }
    }
    return {sezi >> 1, sei >> 1, y};
}

// Quantised difference of code I, sign-magnitude: bit 15 the sign, the low 15 bits the size.
template <int Bits> inline int Reconstruct(int code, int y) {
    constexpr int kSignBit = 1 << (Bits - 1);
    const bool negative = (code & kSignBit) != 0;
    const int dql = Wrap16(RateTables<Bits>::dqln[code] + (y >> 2));
    if (dql < 0) {
        // Negative zero: the size is 0 but the sign bit stays set, and the predictor update still
        // looks at it.
        return negative ? -32768 : 0;
    }
    // Antilog of dql, with 4 exponent and 7 fraction bits. For 4-bit code 7 and y = 544, dql is
    // 425 + 136 = 561, so dex = 4, dqt = 177 and dq = 22.
    const int dex = (dql >> 7) & 15;
    const int dqt = 128 + (dql & 127);
    const int dq = (dqt << 7) >> (14 - dex);
    return negative ? dq - 32768 : dq;
}

// Reconstructs code I, adapts the state and gives the reconstructed signal.
template <int Bits> inline int ReconstructAndUpdate(G726State *s, const Estimate &e, int code) {
    const int dq = Reconstruct<Bits>(code, e.y);
    // dq is sign-magnitude: a negative one takes its whole 15-bit magnitude off the estimate.
    const int sr = Wrap16(dq < 0 ? e.se - (dq & 0x7FFF) : e.se + dq);
    // Equals the difference plus the zero-predictor part, without the pole part; its sign steers
    // the pole coefficients.
    const int dqsez = Wrap16(sr + e.sez - e.se);
    G726UpdateState(s, e.y, RateTables<Bits>::w[code], RateTables<Bits>::f[code], dq, sr, dqsez);
    return sr;
}

template <int Bits> int DecodeCode(G726State *s, int code) {
    // Keeps the table index in range whatever the caller passes in the higher bits.
    code &= (1 << Bits) - 1;
    const Estimate e = EstimateSignal(s);
    // The codec works on 14-bit samples; times 4 returns to the 16-bit scale.
    return ReconstructAndUpdate<Bits>(s, e, code) * 4;
}

template <int Bits> int EncodeSample(G726State *s, int sl) {
    const Estimate e = EstimateSignal(s);
    const int d = Wrap16(sl - e.se);

    // Log of the difference's magnitude, normalised by the step size.
    const int dqm = std::abs(d);
    // The shift by 1 makes exp the position of the leading one, and 0 for differences 0 and 1. For
    // d = 22 and y = 544: exp = 4, mant = 48, dln = 560 - 136 = 424, above all seven 4-bit
    // thresholds, so the code is 7.
    const int exp = BitCount(static_cast<unsigned>(dqm >> 1));
    const int mant = ((dqm << 7) >> exp) & 127;
    const int dln = Wrap16((exp << 7) + mant - (e.y >> 2));

    constexpr auto &levels = RateTables<Bits>::levels;
    constexpr int size = static_cast<int>(levels.size());
    int i = 0;
    while (i < size && levels[i] <= dln) {
        ++i;
    }
    int code;
    if (d < 0) {
        // Negative differences use the mirrored codes: in the 4-bit case, i = 7 gives code 8 where
        // a positive difference gives 7.
        code = 2 * size + 1 - i;
    } else if (i == 0 && Bits > 2) {
        code = 2 * size + 1;  // these rates never send code 0
    } else {
        code = i;
    }
    // The encoder adapts from the quantised code, not from the true difference, because the code
    // is what the decoder has.
    ReconstructAndUpdate<Bits>(s, e, code);
    return code;
}

}  // namespace

// Multiplies a predictor coefficient by a value in ToFloat form. The coefficient is first brought
// to the same 6-bit mantissa form, then exponents are added and mantissas multiplied. With an =
// 4096 (a stored coefficient of 16384, meaning 1.0) and srn = 364 (22), wanexp is -1, wanmant 91
// and the result 45, about twice 22.
int G726ScaledMultiply(int an, int srn) {
    const int anmag = an > 0 ? an : ((-an) & 0x1FFF);
    const int anexp = BitCount(static_cast<unsigned>(anmag)) - 6;
    const int anmant = anmag == 0 ? 32 : (anexp >= 0 ? anmag >> anexp : anmag << -anexp);
    const int wanexp = anexp + ((srn >> 6) & 15) - 13;
    const int wanmant = (anmant * (srn & 63) + 48) >> 4;
    const int retval = wanexp >= 0 ? (wanmant << wanexp) & 0x7FFF : wanmant >> -wanexp;
    return ((an ^ srn) & 0x8000) ? -retval : retval;
}

int G726ZeroPredictor(const G726State *s) {
    int sezi = 0;
    for (int k = 0; k < 6; ++k) {
        sezi += G726ScaledMultiply(s->b[k] >> 2, s->dq[k]);
    }
    return sezi;
}

// Adapts the whole state after one code. The order matters: thresholds use yl from before its
// update, coefficients use the old signs and difference history, and the speed control uses the
// new td.
void G726UpdateState(G726State *s, int y, int wi, int fi, int dq, int sr, int dqsez) {
    const int pk0 = dqsez < 0 ? 1 : 0;
    const int mag = dq & 0x7FFF;

    // Transition detection: a tone followed by a large difference resets the predictor.
    const int ylint = s->yl >> 15;
    const int ylfrac = (s->yl >> 10) & 31;
    const int thr1 = (32 + ylfrac) << ylint;
    const int thr2 = ylint > 9 ? 31 << 10 : thr1;
    // Three quarters of the threshold taken from the slow scale factor. With the starting yl of
    // 34816, thr1 is 34 << 1 = 68 and dqthr is 51.
    const int dqthr = (thr2 + (thr2 >> 1)) >> 1;
    const bool tr = s->td != 0 && mag > dqthr;

    // Quantiser scale factors.
    int yu = y + ((wi - y) >> 5);
    yu = yu < 544 ? 544 : (yu > 5120 ? 5120 : yu);
    s->yu = static_cast<int16_t>(yu);
    // Leaky average over about 64 codes; it rests at 64 * yu, as 34816 does for 544.
    s->yl += yu + ((-s->yl) >> 6);

    int a2p = 0;
    if (tr) {
        s->a[0] = s->a[1] = 0;
        for (int16_t &b : s->b) {
            b = 0;
        }
    } else {
        // 0 when dqsez has the same sign as last time, 1 when it changed.
        const int pks1 = pk0 ^ s->pk[0];

        // Second pole coefficient; no sign-driven update when the sign of dqsez is undefined.
        a2p = s->a[1] - (s->a[1] >> 7);
        if (dqsez != 0) {
            const int fa1 = pks1 ? s->a[0] : -s->a[0];
            // Limits the term to what fa1 >> 5 gives at the ends, -256 and 255.
            if (fa1 < -8191) {
                a2p -= 256;
            } else if (fa1 > 8191) {
                a2p += 255;
            } else {
                a2p += fa1 >> 5;
            }
            if (pk0 ^ s->pk[1]) {
                // Steps by 128 and limits the result to -12288..12288, that is 0.75 on the scale
                // where 16384 is 1.0. The bounds compared against already include the step.
                a2p = a2p <= -12160 ? -12288 : (a2p >= 12416 ? 12288 : a2p - 128);
            } else {
                a2p = a2p <= -12416 ? -12288 : (a2p >= 12160 ? 12288 : a2p + 128);
            }
        }
        s->a[1] = static_cast<int16_t>(a2p);

        // First pole coefficient, limited by the second.
        int a1 = s->a[0] - (s->a[0] >> 8);
        if (dqsez != 0) {
            a1 += pks1 == 0 ? 192 : -192;
        }
        // Needs the new a2p, so the second coefficient is settled first. At a2p = 12288 the first
        // is held within 3072 either way.
        const int a1ul = 15360 - a2p;
        a1 = a1 < -a1ul ? -a1ul : (a1 > a1ul ? a1ul : a1);
        s->a[0] = static_cast<int16_t>(a1);

        // Zero predictor coefficients.
        const int leak = s->bitsPerCode == 5 ? 9 : 8;
        for (int k = 0; k < 6; ++k) {
            int b = s->b[k] - (s->b[k] >> leak);
            if (mag != 0) {
                // Moves the coefficient up when the new difference and the older one agree in
                // sign, down when they differ. This needs the history before the shift below.
                b += ((dq ^ s->dq[k]) & 0x8000) ? -128 : 128;
            }
            s->b[k] = static_cast<int16_t>(b);
        }
    }

    for (int k = 5; k > 0; --k) {
        s->dq[k] = s->dq[k - 1];
    }
    s->dq[0] = ToFloat(mag, dq < 0);

    s->sr[1] = s->sr[0];
    // 32768 has 16 significant bits, too many for the 4-bit exponent, so this one value is stored
    // as negative zero.
    s->sr[0] = sr == -32768 ? static_cast<int16_t>(0xFC20) : ToFloat(std::abs(sr), sr < 0);

    s->pk[1] = s->pk[0];
    s->pk[0] = static_cast<int16_t>(pk0);

    // A strongly negative second coefficient marks a likely tone; the next call tests this flag in
    // its transition check.
    s->td = (!tr && a2p < -11776) ? 1 : 0;

    // Adaptation speed control.
    s->dms = static_cast<int16_t>(s->dms + ((fi - s->dms) >> 5));
    // The long average runs at 4 times the scale of dms, which is why dms is shifted by 2 in the
    // comparison below.
    s->dml = static_cast<int16_t>(s->dml + (((fi << 2) - s->dml) >> 7));
    int ap = s->ap;
    if (tr) {
        ap = 256;
    } else if (y < 1536 || s->td || std::abs((s->dms << 2) - s->dml) >= (s->dml >> 3)) {
        ap += (512 - ap) >> 4;
    } else {
        ap += (-ap) >> 4;
    }
    s->ap = static_cast<int16_t>(ap);
}

int G726DecodeCode16(G726State *state, int code) { return DecodeCode<2>(state, code); }
int G726DecodeCode24(G726State *state, int code) { return DecodeCode<3>(state, code); }
int G726DecodeCode32(G726State *state, int code) { return DecodeCode<4>(state, code); }
int G726DecodeCode40(G726State *state, int code) { return DecodeCode<5>(state, code); }
int G726EncodeSample16(G726State *state, int sample14) { return EncodeSample<2>(state, sample14); }
int G726EncodeSample24(G726State *state, int sample14) { return EncodeSample<3>(state, sample14); }
int G726EncodeSample32(G726State *state, int sample14) { return EncodeSample<4>(state, sample14); }
int G726EncodeSample40(G726State *state, int sample14) { return EncodeSample<5>(state, sample14); }

// Types 4..7 select 16, 24, 32 and 40 kbit/s. Any other type, or a failed state allocation, gives
// a handle whose state is null, so callers must check both; a null return means the handle itself
// could not be allocated.
G726Handle *G726Create(int type) {
    struct RateChoice {
        int bitRate;
        int bitsPerCode;
        G726SampleEncoder encoder;
        G726CodeDecoder decoder;
    };
    // bitsPerCode has to match the code size of the two functions beside it, since packing and the
    // coefficient leak both depend on it.
    static constexpr RateChoice kRates[4] = {
        {16000, 2, G726EncodeSample16, G726DecodeCode16},
        {24000, 3, G726EncodeSample24, G726DecodeCode24},
        {32000, 4, G726EncodeSample32, G726DecodeCode32},
        {40000, 5, G726EncodeSample40, G726DecodeCode40},
    };

    auto *handle = new (std::nothrow) G726Handle{nullptr};
    if (handle == nullptr || type < 4 || type > 7) {
        return handle;
    }
    const RateChoice &rate = kRates[type - 4];
    handle->state = new (std::nothrow) G726State{};
    if (G726State *s = handle->state) {
        s->bitRate = rate.bitRate;
        s->bitsPerCode = rate.bitsPerCode;
        // 544 * 64: both scale factors start at the lower limit of the step size.
        s->yl = 34816;
        s->yu = 544;
        for (int16_t &v : s->dq) {
            // 32 is the ToFloat form of zero; a plain 0 would lack the normalised mantissa.
            v = 32;
        }
        s->sr[0] = s->sr[1] = 32;
        s->encoder = rate.encoder;
        s->decoder = rate.decoder;
    }
    return handle;
}

void G726Destroy(G726Handle *handle) {
    if (handle != nullptr) {
        delete handle->state;
        delete handle;
    }
}

// Reads codes from the high bits of each byte down and returns the number of samples written.
// samples needs room for (bitsHeld + 8 * n) / bits values, for example 8 from 3 bytes at 3 bits.
int G726Decode(G726State *s, int16_t *samples, const uint8_t *codes, int n) {
    if (s == nullptr) {
        return 0;
    }
    const int bits = s->bitsPerCode;
    const unsigned codeMask = (1u << bits) - 1;
    const G726CodeDecoder decode = s->decoder;
    uint32_t buffer = s->bitBuffer;
    int held = s->bitsHeld;
    int count = 0;
    int next = 0;
    for (;;) {
        // One byte is enough to refill, as no code is longer than 5 bits. Older bits remain above
        // held in the buffer and are masked off on use.
        if (held < bits) {
            if (next >= n) {
                break;
            }
            buffer = (buffer << 8) | codes[next++];
            held += 8;
        }
        held -= bits;
        samples[count++] =
            static_cast<int16_t>(decode(s, static_cast<int>((buffer >> held) & codeMask)));
    }
    s->bitBuffer = buffer;
    // A code split between two calls is completed by the first byte of the next one.
    s->bitsHeld = held;
    return count;
}

// Returns the bytes written, at most one per sample. Bits short of a whole byte wait in the state
// for the next call and are not flushed: 3 samples at 3 bits give 1 byte and leave 1 bit.
int G726Encode(G726State *s, uint8_t *codes, const int16_t *samples, int n) {
    if (s == nullptr) {
        return 0;
    }
    const int bits = s->bitsPerCode;
    const G726SampleEncoder encode = s->encoder;
    uint32_t buffer = s->bitBuffer;
    int held = s->bitsHeld;
    int written = 0;
    for (int i = 0; i < n; ++i) {
        buffer = (buffer << bits) | static_cast<uint32_t>(encode(s, samples[i] >> 2));
        held += bits;
        if (held >= 8) {
            held -= 8;
            codes[written++] = static_cast<uint8_t>(buffer >> held);
        }
    }
    s->bitBuffer = buffer;
    s->bitsHeld = held;
    return written;
}
