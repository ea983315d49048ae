// The probe's words for a file's compression.
#ifndef REFHOST_INFO_H
#define REFHOST_INFO_H

#include <string>

#include "ras_host.h"

namespace refhost {

// The compression name of the record as UTF-8.
std::string compressionText(const FileInfo& info);

}  // namespace refhost

#endif  // REFHOST_INFO_H
