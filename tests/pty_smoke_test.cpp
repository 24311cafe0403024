// The password of a registration is not echoed at a terminal; the user name is.
#include <gtest/gtest.h>

#include "pty.h"
#include "support.h"

TEST(Terminal, RegistrationHidesThePasswordOnly) {
  test::TempDir dir;
  test::PtySession session(LIBRARY_OP_EXE, {"registerstu"}, dir.path());
  session.readUntil("Enter student name : ");
  session.type("Ann\n");
  session.readUntil("Enter student user name : ");
  session.type("annuser\n");
  EXPECT_NE(session.readUntil("Enter student password : ").find("annuser"), std::string::npos);
  EXPECT_FALSE(session.echoing());
  session.type("hunter2\n");
  std::string shown = session.readUntil("Enter student age : ");
  EXPECT_EQ(shown.find("hunter2"), std::string::npos);
  ASSERT_TRUE(session.echoBecomes(false));  // the line editor's, which shows what is typed
  session.type("20 3 101\n");
  EXPECT_NE(session.readUntil("[y/N] ").find("20 3 101"), std::string::npos);
  session.type("n\n");
  session.readToEnd();
  EXPECT_EQ(session.wait(), 0);
  EXPECT_TRUE(session.echoing());
  EXPECT_EQ(test::readFile(dir.file("stu_rec.dat")),
            test::bytesOf(test::student("Ann", "annuser", "hunter2", 20, 3, 101)));
}
