#include "raster_input.h"

namespace rasconv {

bool openRasterInput(RasterSource* source, const std::string& name, std::string* error) {
    Failure failure;
    if (name == "-" ? source->openStandardInput(&failure) : source->openPath(name, &failure)) return true;
    *error = failure.words;
    if (failure.code == FailureCode::OverByteLimit) *error += " (raise them with --max-bytes)";
    return false;
}

std::string inputName(const std::string& name) { return name == "-" ? "standard input" : name; }

}  // namespace rasconv
