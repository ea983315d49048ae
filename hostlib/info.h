// The probe's words for a file's compression.
#ifndef RASHOST_INFO_H
#define RASHOST_INFO_H

#include <string>

#include "ras_contract.h"

namespace rashost {

// The compression name of the record as UTF-8.
std::string compressionText(const FileInfo& info);

}  // namespace rashost

#endif  // RASHOST_INFO_H
