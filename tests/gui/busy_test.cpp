// The wait cursor shown while the program loads or saves.
#include "fixture.h"

#include <QCursor>

namespace guitest {
namespace {

Qt::CursorShape Override() {
  const QCursor* c = QApplication::overrideCursor();
  return c ? c->shape() : Qt::BitmapCursor;  // BitmapCursor: none set
}

TEST_F(WindowTest, BusyShowsTheWaitCursorUntilTheLastScopeEnds) {
  ASSERT_FALSE(gui::Busy());
  ASSERT_EQ(Override(), Qt::BitmapCursor);
  {
    gui::BusyScope load;
    EXPECT_TRUE(gui::Busy());
    EXPECT_EQ(Override(), Qt::WaitCursor);
    {
      gui::BusyScope fit;  // nested: the inner end keeps the cursor
    }
    EXPECT_TRUE(gui::Busy());
    EXPECT_EQ(Override(), Qt::WaitCursor);
  }
  EXPECT_FALSE(gui::Busy());
  EXPECT_EQ(Override(), Qt::BitmapCursor);
  // An unmatched end takes away no cursor the program did not set.
  QApplication::setOverrideCursor(Qt::CrossCursor);
  gui::EndBusy();
  EXPECT_EQ(Override(), Qt::CrossCursor);
  QApplication::restoreOverrideCursor();
}

}  // namespace
}  // namespace guitest
