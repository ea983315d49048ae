// What `rasconv check` prints about a file: its findings and what the common
// readers make of it, as text or as one JSON object.
#ifndef RASCONV_CHECK_REPORT_H
#define RASCONV_CHECK_REPORT_H

#include <string>
#include <vector>

#include "peer_notes.h"
#include "raster_check.h"

namespace rasconv {
using namespace rashost;

bool anyDamage(const std::vector<Finding>& findings);

std::string checkText(const std::string& path, const std::vector<Finding>& findings,
                      const std::vector<PeerNote>& notes);

std::string checkJson(const std::string& path, const std::vector<Finding>& findings,
                      const std::vector<PeerNote>& notes);

}  // namespace rasconv

#endif  // RASCONV_CHECK_REPORT_H
