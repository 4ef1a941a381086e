// Small writer-made files that reach every branch of the demuxer: RealVideo frames cut
// into slices, AAC with and without codec data, AC-3 and other audio, several data
// chunks, read-to-the-end data, a .SUB block. Shared by the robustness tests and the fuzz
// seed corpus.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tests/support/rm_writer.h"

namespace rmrobust {

// A 352x288 RealVideo stream ("RV40", "RV41", ...): a whole keyframe, a frame of three
// slices, a frame slice and a merged slice; with or without an index.
rmtest::RmWriter VideoFile(const std::string& fourcc, bool with_index);
// One AAC stream: a version 5 header with codec data ("raac") or version 4 without ("racp").
rmtest::RmWriter AacFile(bool version5, bool codec_data);
// RV30 video, AC-3, cook and an unsupported audio header, over two data chunks, indexed.
rmtest::RmWriter AudioVideoFile();
// A single data chunk counting no packets, read to the end of the file.
rmtest::RmWriter ReadToEndFile();
// A .SUB block, an unknown chunk and a CONT chunk of a wrong size before the data.
rmtest::RmWriter SubBlockFile();

// A longer file spanning many read windows: RV40 frames of three slices (a keyframe
// every tenth), AAC and AC-3 packets, 4 s in all; with or without an index.
rmtest::RmWriter LongFile(bool with_index);

// Hostile files of about `bytes` bytes, each costly in one way to a careless reader:
// tiny video packets, each the last slice of its own frame of just under 64 MiB (the
// host's buffer allowing it);
rmtest::Bytes LastSlicesOfHugeFrames(std::size_t bytes);
// a small file followed by a tail of zero bytes (a preallocated or unfinished download);
rmtest::Bytes ZeroTail(std::size_t bytes);
// nothing but stream headers, thousands of them, then one data chunk.
rmtest::Bytes ManyStreamHeaders(std::size_t bytes);

// Damaged copies of the long file without an index, named: a packet's version and length
// bytes, a zeroed 4 KiB block, bytes inserted into a payload.
std::vector<std::pair<std::string, rmtest::Bytes>> DamagedFixtures();

// All of the above but the long file, the hostile and the damaged ones, named.
std::vector<std::pair<std::string, rmtest::Bytes>> AllFixtures();

}  // namespace rmrobust
