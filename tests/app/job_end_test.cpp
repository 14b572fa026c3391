/*
 * Checks ending_text, which turns a JobRecord into a sentence about how the job ended, or into
 * nothing. _ended builds the records, and one loop compares each result with its case. A filled
 * finished stands for success, a filled error for failure.
 */
#include "app/job_end.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vtl::app {
namespace {

JobRecord _ended(std::string kind, std::string finished, std::string error) {
    JobRecord job;
    job.kind = std::move(kind);
    job.finished = std::move(finished);
    job.error = std::move(error);
    return job;
}

TEST(JobEnd, TheSentenceSaysTheOutcomeOrTheFirstSentenceOfTheError) {
    struct Case {
        JobRecord job;
        std::optional<std::string> text;
    };
    // With active set and neither finished nor error filled, the job is still at work and has no
    // ending to tell.
    JobRecord running = _ended("install", "", "");
    running.active = true;
    // The long error is cut after "downloaded.", so the dots inside cdn.example and a.MPQ must not
    // count as sentence ends. An error without a closing stop comes back whole.
    const Case cases[] = {
        {_ended("install", "install", ""), "The game is installed."},
        {_ended("verify", "verify", ""), "The game is installed."},
        {_ended("repair", "repair", ""), "The game is installed."},
        {_ended("update", "update", ""), "The update is done."},
        {_ended("addons", "addons", ""), "The update is done."},
        {_ended(
             "update", "",
             "The realm's download server (https://cdn.example/) cannot be reached, so Data/a.MPQ could not "
             "be downloaded. Check your internet connection, then try again."),
         "The realm's download server (https://cdn.example/) cannot be reached, so Data/a.MPQ could not be "
         "downloaded."},
        {_ended("install", "", "Wow.exe is in use"), "Wow.exe is in use"},
        {_ended("install", "", "Cancelled."), std::nullopt},
        {_ended("launcher", "launcher", ""), std::nullopt},
        {running, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.job.kind + " / " + c.job.error);
        EXPECT_EQ(ending_text(c.job), c.text);
    }
}

}  // namespace
}  // namespace vtl::app
