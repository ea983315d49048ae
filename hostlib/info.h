// The probe's words for a file's compression.
#ifndef RASHOST_INFO_H
#define RASHOST_INFO_H

#include <string>

#include "ras_contract.h"

namespace rashost {

// The compression name of the record as UTF-8, except that byte runs are
// "byte-run", the one word the host's messages and JSON use for them (the
// filter's probe calls them "Run Length").
std::string compressionText(const FileInfo& info);

}  // namespace rashost

#endif  // RASHOST_INFO_H
