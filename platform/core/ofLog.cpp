/*
 * Filters log lines by level and hands those that pass to the installed sink, or to stderr when
 * there is none. The general threshold, the per-module ones and the sink are globals of this file.
 * A module's own threshold replaces the general one, so it can let through more lines as well as
 * fewer.
 */
#include "ofLog.h"
#include <cstdio>
#include <map>

namespace {
ofLogLevel threshold = OF_LOG_NOTICE;
ofLogSink sink;
std::map<std::string, ofLogLevel, std::less<>> moduleThresholds;
}

void ofSetLogLevel(ofLogLevel level) { threshold = level; }
ofLogLevel ofGetLogLevel() { return threshold; }

void ofSetLogLevel(const std::string& module, ofLogLevel level) { moduleThresholds[module] = level; }

ofLogLevel ofGetLogLevel(const std::string& module) {
    const auto own = moduleThresholds.find(module);
    return own == moduleThresholds.end() ? threshold : own->second;
}

ofLogSink ofSetLogSink(ofLogSink newSink) {
    ofLogSink previous = std::move(sink);
    // A moved-from std::function has an unspecified value, so sink counts as empty or set only
    // after this assignment.
    sink = std::move(newSink);
    return previous;
}

const char* ofGetLogLevelName(ofLogLevel level) {
    switch (level) {
    case OF_LOG_VERBOSE: return "verbose";
    case OF_LOG_NOTICE: return "notice";
    case OF_LOG_WARNING: return "warning";
    case OF_LOG_ERROR: return "error";
    case OF_LOG_FATAL_ERROR: return "fatal";
    case OF_LOG_SILENT: return "silent";
    }
    return "unknown";
}

void ofLog(ofLogLevel level, const std::string& module, const std::string& message) {
    // The module lookup is skipped while no module has its own threshold. OF_LOG_SILENT is the
    // highest level: as a threshold it drops every line, and as a line's level it would pass any
    // comparison, hence the second test.
    if (level < (moduleThresholds.empty() ? threshold : ofGetLogLevel(module)) || level == OF_LOG_SILENT) return;
    if (sink) {
        sink(level, module, message);
        return;
    }
    ofLogToConsole(level, module, message);
}

void ofLogToConsole(ofLogLevel level, const std::string& module, const std::string& message) {
    if (module.empty())
        std::fprintf(stderr, "[%s] %s\n", ofGetLogLevelName(level), message.c_str());
    else
        std::fprintf(stderr, "[%s] %s: %s\n", ofGetLogLevelName(level), module.c_str(), message.c_str());
}
