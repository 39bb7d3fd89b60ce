// The two options of the program, with one or two dashes.
#include <shell/command_line_options.h>

#include <gtest/gtest.h>

namespace {

TEST(CommandLineOptions, Flags)
{
    const struct {
        QStringList args;
        bool hide;
        bool test;
    } cases[] = {
        {{"Zorvane"}, false, false},
        {{"Zorvane", "-hide"}, true, false},
        {{"Zorvane", "--hide"}, true, false},
        {{"Zorvane", "-zvtest"}, false, true},
        {{"Zorvane", "--zvtest", "-hide"}, true, true},
    };
    for (const auto& c : cases) {
        CCommandLineOptions o;
        EXPECT_FALSE(o.isHidden());
        o.parse(c.args);
        EXPECT_EQ(o.isHidden(), c.hide) << c.args.join(' ').toStdString();
        EXPECT_EQ(o.isTestMode(), c.test) << c.args.join(' ').toStdString();
    }
}

TEST(CommandLineOptions, HelpIsNotAShortHide)
{
    // "-h" is Qt's help option: it prints the help and ends the process with 0.
    EXPECT_EXIT(
        {
            CCommandLineOptions o;
            o.parse(QStringList{"Zorvane", "-h"});
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            CCommandLineOptions o;
            o.parse(QStringList{"Zorvane", "-bogus"});
        },
        ::testing::ExitedWithCode(1), "bogus");
}

}  // namespace
