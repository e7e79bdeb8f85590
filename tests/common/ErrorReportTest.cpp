/*
 * Checks the error report text, which joins the message, CR LF, the routine's location and
 * statement number, two CRs and a request to send a screenshot to the support address. Form and
 * module locations are built from their routine names. Statements::run runs one numbered step and
 * returns true if it finishes. If the step throws a Failure or an FsError, run reports it once
 * through the platform with that step's number and returns false, and later steps still run.
 */
#include "common/ErrorReport.h"
#include "common/BuildConfig.h"
#include "common/Failure.h"
#include "components/FileSystem.h"
#include "support/FakePlatform.h"

#include <gtest/gtest.h>

using namespace tallyfold;

TEST(ErrorReport, TextIsExact)
{
    const QString expected =
        QStringLiteral("File not found\r\nin Kestrune2021/08/31.Form1.PushButton6_Click at line "
                       "104\r\rPlease email screenshot of this message to ") +
        QStringLiteral(TALLYFOLD_SUPPORT_EMAIL);
    EXPECT_EQ(errorReportText(QStringLiteral("File not found"), formLocation("PushButton6_Click"), 104),
              expected);
    EXPECT_EQ(moduleLocation("modFile", "SaveListviewProperlySpaced"),
              QStringLiteral("Kestrune2021/08/31.modFile.SaveListviewProperlySpaced"));
}

TEST(ErrorReport, FailedStatementIsReportedOnceAndTheRoutineGoesOn)
{
    FakePlatform platform;
    Statements s(platform, formLocation("Form_Load"));
    std::vector<int> ran;
    EXPECT_TRUE(s.run(100, [&] { ran.push_back(100); }));
    EXPECT_FALSE(s.run(102, [&] { throw Failure(QStringLiteral("Type mismatch")); }));
    // An FsError is reported with the system's description of its code, so ENOENT reads "No such
    // file or directory".
    EXPECT_FALSE(s.run(104, [&] { throw FsError(ENOENT); }));
    EXPECT_TRUE(s.run(106, [&] { ran.push_back(106); }));

    EXPECT_EQ(ran, (std::vector<int>{100, 106}));
    const QStringList reports = platform.errorReports();
    ASSERT_EQ(reports.size(), 2);
    EXPECT_TRUE(reports[0].startsWith(
        QStringLiteral("Type mismatch\r\nin Kestrune2021/08/31.Form1.Form_Load at line 102\r\r")));
    EXPECT_TRUE(reports[1].startsWith(
        QStringLiteral("No such file or directory\r\nin Kestrune2021/08/31.Form1.Form_Load at line 104")));
    // Each report goes through the platform's "error" call with this fixed title.
    EXPECT_EQ(platform.callsOf(QStringLiteral("error"))[0].title, QStringLiteral("Application Error"));
}
