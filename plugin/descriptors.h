// The constant descriptor arrays the plug-in hands to its host.
#ifndef RMVB_PLUGIN_DESCRIPTORS_H
#define RMVB_PLUGIN_DESCRIPTORS_H

#include "abi/abi.h"

namespace rmvb {

const FileInfoSupportRecord* FileInfoSupportArray();
const DemuxInfoRecord* DemuxInfoArray();

}  // namespace rmvb

#endif
