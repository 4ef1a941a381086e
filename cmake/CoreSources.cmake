# The plug-in's sources, relative to the repository root: the one list from which the
# plug-in, the unit tests (CMakeLists.txt) and the fuzz targets (fuzz/CMakeLists.txt) build.
set(RMVB_CORE_SOURCES
  io/byte_array.cpp
  io/byte_source.cpp
  rm/realmedia_file.cpp
  rm/media_packet.cpp
  rm/packet_walker.cpp
  rm/packet_times.cpp
  rm/codec_records.cpp
  rm/picture_size.cpp
  rm/rv30_frame_size.cpp
  rm/slice_header.cpp
  demux/demuxer.cpp
  demux/delivery.cpp
  demux/unit_queue.cpp
  demux/video_frame_assembler.cpp
  demux/aac_splitter.cpp
  demux/index_scan.cpp
  demux/seek.cpp
  plugin/descriptors.cpp
  plugin/entry_points.cpp
)
