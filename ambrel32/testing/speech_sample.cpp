/*
 * Test helpers for speech. They build a speech WAV by running two command-line tools through the
 * shell, write and read minimal 16-bit PCM WAV files, and compare signals by their 10 ms RMS
 * energy envelopes. The comparison tries a range of time shifts and keeps the best Pearson
 * correlation, so a played signal that lags its source still matches.
 */
#include "ambrel32/testing/speech_sample.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace audiotest {

namespace {

// Single-quotes an argument for a POSIX shell; each inner quote becomes '\'' so "it's" turns into
// 'it'\''s'.
std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

// Reads little-endian. The top byte is widened to 32 bits before the shift of 24 so it cannot land
// in an int's sign bit.
std::uint32_t le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }

std::vector<double> envelope(const std::vector<std::int16_t>& s) {
    constexpr std::size_t kWindow = 80;  // 10 ms at 8 kHz
    // Trailing samples short of a full window are dropped: 1000 samples give 12 windows and ignore
    // the last 40.
    std::vector<double> e(s.size() / kWindow);
    for (std::size_t w = 0; w < e.size(); ++w) {
        double sum = 0;
        for (std::size_t i = 0; i < kWindow; ++i) {
            const double v = s[w * kWindow + i];
            sum += v * v;
        }
        e[w] = std::sqrt(sum / kWindow);
    }
    return e;
}

}  // namespace

bool makeSpeechWav(const std::string& path, const std::string& text) {
    const std::string raw = path + ".espeak.wav";
    const std::string speak = "espeak-ng -w " + quoted(raw) + " " + quoted(text) + " >/dev/null 2>&1";
    const std::string convert = "ffmpeg -nostdin -y -loglevel error -i " + quoted(raw) +
                                " -ar 8000 -ac 1 -c:a pcm_s16le " + quoted(path) + " >/dev/null 2>&1";
    const bool ok = std::system(speak.c_str()) == 0 && std::system(convert.c_str()) == 0;
    // The intermediate file is removed whether or not the tools succeeded.
    std::remove(raw.c_str());
    return ok;
}

bool writeWavSamples(const std::string& path, const std::vector<std::int16_t>& samples) {
    const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
    // The four dots hold the place of the RIFF size, which is patched once the header's length is
    // known.
    std::string header = "RIFF....WAVEfmt ";
    const auto put32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) header += char((v >> (8 * i)) & 0xFF);
    };
    const auto put16 = [&](std::uint16_t v) {
        header += char(v & 0xFF);
        header += char(v >> 8);
    };
    put32(16);
    put16(1);      // PCM
    put16(1);      // mono
    put32(8000);   // samples per second
    put32(16000);  // bytes per second
    put16(2);      // block alignment
    put16(16);     // bits per sample
    header += "data";
    put32(dataBytes);
    // The RIFF size counts everything after its first 8 bytes; with this 44-byte header that is 36
    // plus the data bytes.
    const std::uint32_t riff = static_cast<std::uint32_t>(header.size()) - 8 + dataBytes;
    for (int i = 0; i < 4; ++i) header[4 + i] = char((riff >> (8 * i)) & 0xFF);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(header.data(), std::streamsize(header.size()));
    out.write(reinterpret_cast<const char*>(samples.data()), std::streamsize(dataBytes));
    return bool(out);
}

std::vector<std::int16_t> readWavSamples(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0) {
        return {};
    }
    std::size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const std::uint32_t size = le32(&bytes[at + 4]);
        if (std::memcmp(&bytes[at], "data", 4) == 0) {
            // The data size is limited to the bytes actually present, and an odd last byte is
            // dropped by the division into samples.
            const std::size_t n = std::min<std::size_t>(size, bytes.size() - at - 8) / 2;
            std::vector<std::int16_t> samples(n);
            if (n > 0) std::memcpy(samples.data(), &bytes[at + 8], n * 2);
            return samples;
        }
        // Skips the chunk body plus a pad byte when its size is odd, as RIFF chunks are
        // word-aligned.
        at += 8 + size + (size & 1);
    }
    return {};
}

double envelopeCorrelation(const std::vector<std::int16_t>& a, const std::vector<std::int16_t>& b, int maxShiftMs) {
    const std::vector<double> ea = envelope(a), eb = envelope(b);
    // Shifts are counted in 10 ms windows, so 500 ms allows 50 windows either way.
    const int maxShift = maxShiftMs / 10;
    // Stays at -1 when no shift has at least 10 overlapping windows with non-zero variance on both
    // sides.
    double best = -1;
    for (int shift = -maxShift; shift <= maxShift; ++shift) {
        double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
        std::size_t n = 0;
        for (std::size_t i = 0; i < ea.size(); ++i) {
            const long j = long(i) + shift;
            if (j < 0 || j >= long(eb.size())) continue;
            const double x = ea[i], y = eb[std::size_t(j)];
            sa += x;
            sb += y;
            saa += x * x;
            sbb += y * y;
            sab += x * y;
            ++n;
        }
        if (n < 10) continue;
        // Covariance and variances from running sums (sum xy minus sum x times sum y over n),
        // giving a correlation between -1 and 1.
        const double cov = sab - sa * sb / double(n);
        const double va = saa - sa * sa / double(n), vb = sbb - sb * sb / double(n);
        if (va <= 0 || vb <= 0) continue;
        best = std::max(best, cov / std::sqrt(va * vb));
    }
    return best;
}

std::size_t audibleSamples(const std::vector<std::int16_t>& samples) {
    // A sample is audible when its magnitude exceeds 300. std::abs works on the int promotion, so
    // -32768 counts correctly.
    return std::size_t(std::count_if(samples.begin(), samples.end(), [](std::int16_t v) { return std::abs(v) > 300; }));
}

}  // namespace audiotest
