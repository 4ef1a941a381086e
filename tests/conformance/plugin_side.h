// What our plug-in makes of a file, taken through its function table the way a host
// takes it: the probe's description, every delivered unit, and the codec data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/plugin_session.h"

namespace conformance {

struct OurStream {
    bool video = false;
    uint32_t number = 0;
    uint32_t fourcc = 0;
    std::string fourcc_text;
    double duration = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    double frame_rate = 0;
    uint32_t sample_rate = 0;
    uint32_t channels = 0;
    bool has_extra = false;
    std::vector<uint8_t> extra;  // GetExtraData
};

struct OurFile {
    double duration = 0;  // seconds
    std::vector<OurStream> streams;
    std::vector<rmtest::Unit> units;  // ReadPacket in mode 0 until it returns 0

    const OurStream* Stream(uint32_t number) const;
    std::vector<const rmtest::Unit*> UnitsOf(uint32_t number) const;
};

// The description from the probe, the codec data and every unit from a demuxer over the
// file; false with a message when the probe refuses the file.
bool ReadWithPlugin(const std::string& path, OurFile& out, std::string* error);

std::string FourCCText(uint32_t fourcc);

}  // namespace conformance
