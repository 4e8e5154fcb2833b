#pragma once
#include <functional>
#include <string>

// The platform's log. Lines name their source ("module"); the default sink
// writes "[level] module: message" to stderr. Tests and tools may install
// their own sink to collect or silence lines.
enum ofLogLevel {
    OF_LOG_VERBOSE,
    OF_LOG_NOTICE,
    OF_LOG_WARNING,
    OF_LOG_ERROR,
    OF_LOG_FATAL_ERROR,
    OF_LOG_SILENT
};

using ofLogSink = std::function<void(ofLogLevel level, const std::string& module, const std::string& message)>;

// Lines below the threshold are dropped (default OF_LOG_NOTICE).
void ofSetLogLevel(ofLogLevel level);
ofLogLevel ofGetLogLevel();
// One module's own threshold, in place of the general one for its lines
// (a tool quiets a module whose failures it reports itself).
void ofSetLogLevel(const std::string& module, ofLogLevel level);
// The module's threshold: its own, or the general one.
ofLogLevel ofGetLogLevel(const std::string& module);

// Replaces the sink; an empty function restores the default stderr sink.
// Returns the previous sink (empty when it was the default).
ofLogSink ofSetLogSink(ofLogSink sink);

const char* ofGetLogLevelName(ofLogLevel level);

// What the default sink does; a sink that passes some lines on may call it.
void ofLogToConsole(ofLogLevel level, const std::string& module, const std::string& message);

void ofLog(ofLogLevel level, const std::string& module, const std::string& message);

// module may be empty: the line then carries no module name.
inline void ofLogError(const std::string& module, const std::string& message) { ofLog(OF_LOG_ERROR, module, message); }
inline void ofLogError(const std::string& message) { ofLog(OF_LOG_ERROR, "", message); }
inline void ofLogWarning(const std::string& module, const std::string& message) { ofLog(OF_LOG_WARNING, module, message); }
inline void ofLogNotice(const std::string& module, const std::string& message) { ofLog(OF_LOG_NOTICE, module, message); }
inline void ofLogVerbose(const std::string& module, const std::string& message) { ofLog(OF_LOG_VERBOSE, module, message); }
