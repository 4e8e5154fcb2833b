// What reaches the log: a module's own threshold, and GLFW's complaints held
// for a start-up step that says them in its own line.
#include "GLTestContext.h"
#include "ofGLFW.h"
#include "ofLog.h"

#include <gtest/gtest.h>

TEST(ofLog, AModulesOwnThresholdTakesThePlaceOfTheGeneralOne) {
    LogCapture log;  // restores the general threshold after
    ofSetLogLevel(OF_LOG_WARNING);
    // A module's own level replaces the general one in both directions: silence here drops even
    // errors, while chattyModule's verbose lines pass although they lie below the general warning
    // level.
    ofSetLogLevel("quietModule", OF_LOG_SILENT);
    ofSetLogLevel("chattyModule", OF_LOG_VERBOSE);
    ofLogError("quietModule", "dropped, even an error");
    ofLogVerbose("chattyModule", "kept, below the general threshold");
    ofLogVerbose("otherModule", "dropped, below the general threshold");
    ofLogError("otherModule", "kept");
    EXPECT_EQ(ofGetLogLevel("quietModule"), OF_LOG_SILENT);
    EXPECT_EQ(ofGetLogLevel("otherModule"), OF_LOG_WARNING);
    ASSERT_EQ(log.lines().size(), 2u) << log.dump();
    EXPECT_EQ(log.lines()[0].module, "chattyModule");
    EXPECT_EQ(log.lines()[1].module, "otherModule");
}

TEST(ofGLFWErrorHold, HoldsComplaintsForTheCallerAndLogsThoseNotTaken) {
    LogCapture log;
    ofGLFWReportError(65544, "before");
    {
        // While the hold lives, complaints gather in it and the log stays as it was.
        ofGLFWErrorHold hold;
        ofGLFWReportError(65543, "taken");
        ofGLFWReportError(65542, nullptr);
        // take() hands them over in order of arrival and removes them, so that they are not logged
        // later; a null description gets a text of its own.
        EXPECT_EQ(hold.take(), (std::vector<std::string>{"error 65543: taken", "error 65542: (no description)"}));
        ofGLFWReportError(65541, "left");
        EXPECT_EQ(log.lines().size(), 1u) << log.dump();
    }
    // The hold logs what was not taken as it ends, which puts error 65541 ahead of this one.
    ofGLFWReportError(65540, "after");
    ASSERT_EQ(log.lines().size(), 3u) << log.dump();
    const char* expected[] = {"error 65544: before", "error 65541: left", "error 65540: after"};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(log.lines()[i].level, OF_LOG_ERROR);
        EXPECT_EQ(log.lines()[i].module, "GLFW");
        EXPECT_EQ(log.lines()[i].message, expected[i]);
    }
}
