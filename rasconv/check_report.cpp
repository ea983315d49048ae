#include "check_report.h"

#include <algorithm>

#include "raster_facts.h"

namespace rasconv {
using namespace rashost;

bool anyDamage(const std::vector<Finding>& findings) {
    return std::any_of(findings.begin(), findings.end(), [](const Finding& f) { return f.damage; });
}

std::string checkText(const std::string& path, const std::vector<Finding>& findings,
                      const std::vector<PeerNote>& notes) {
    std::string text = path + ": ";
    if (anyDamage(findings)) text += "damaged";
    else if (!findings.empty()) text += "readable, with notes";
    else text += "sound";
    // Added to "sound" and to "readable, with notes" alike. A damaged file goes without it, though
    // its reader lines still follow below.
    if (!notes.empty() && !anyDamage(findings)) text += ", but some common readers misread it";
    text += "\n";
    for (const Finding& f : findings) {
        text += std::string("  ") + (f.damage ? "damage " : "note   ") + f.code + " (" + f.place + "): " + f.words +
                "\n";
    }
    for (const PeerNote& n : notes) {
        text += "  reader " + n.reader + " " + n.effect + " (" + n.code + "): " + n.words + "\n";
    }
    return text;
}

std::string checkJson(const std::string& path, const std::vector<Finding>& findings,
                      const std::vector<PeerNote>& notes) {
    // The two flags are not opposites: a single finding without damage makes both false, which is
    // the text form's "readable, with notes".
    std::string json = "{\"file\":" + jsonText(path) + ",\"sound\":" + (findings.empty() ? "true" : "false") +
                       ",\"damaged\":" + (anyDamage(findings) ? "true" : "false") + ",\"findings\":[";
    for (size_t i = 0; i < findings.size(); ++i) {
        const Finding& f = findings[i];
        // The comma goes before every entry but the first, so an empty list gives a valid [].
        json += std::string(i == 0 ? "" : ",") + "{\"code\":" + jsonText(f.code) +
                ",\"damage\":" + (f.damage ? "true" : "false") + ",\"place\":" + jsonText(f.place) +
                ",\"text\":" + jsonText(f.words) + "}";
    }
    json += "],\"readers\":[";
    for (size_t i = 0; i < notes.size(); ++i) {
        const PeerNote& n = notes[i];
        json += std::string(i == 0 ? "" : ",") + "{\"reader\":" + jsonText(n.reader) +
                ",\"effect\":" + jsonText(n.effect) + ",\"code\":" + jsonText(n.code) +
                ",\"text\":" + jsonText(n.words) + "}";
    }
    return json + "]}";
}

}  // namespace rasconv
