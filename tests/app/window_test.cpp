// The window as the tool shows it at start: texts, places, sizes, pictures.
#include <gtest/gtest.h>

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include "Unit1.h"
#include "app_test_support.h"

using namespace apptest;

namespace {

// The form installs an OnMessage handler, as IsFixedSizeWithoutMaximizeAndTakesDrops checks, so
// TearDown clears it before destroying the forms.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override { Application->CreateForm(Form); }
  void TearDown() override {
    Application->OnMessage = nullptr;
    Application->DestroyForms();
  }
  TForm1* Form = nullptr;
};

TEST_F(WindowTest, StartsWithItsCaptionCheckBoxAndReadyStatus) {
  EXPECT_EQ(Form->Caption(), kCaption);
  EXPECT_EQ(Form->CheckBox1->Caption(), kCheckBoxCaption);
  EXPECT_FALSE(Form->CheckBox1->Checked());
  ASSERT_EQ(Form->StatusBar1->PanelCount(), 1);
  EXPECT_EQ(Form->StatusBar1->Panels(0)->Text(), kReady);
  EXPECT_EQ(Form->StatusBar1->Panels(0)->Alignment(), TAlignment::taCenter);
  EXPECT_EQ(Form->StatusBar1->Panels(0)->Width(), 50);
}

TEST_F(WindowTest, ControlsSitAtTheirFixedPlaces) {
  // Sizes and places are checked only after show and one turn of the message loop.
  Form->show();
  Application->ProcessMessages();
  EXPECT_EQ(Form->size(), QSize(235, 209));
  EXPECT_EQ(Form->Image1->geometry(), QRect(54, 16, 128, 128));
  EXPECT_EQ(Form->CheckBox1->geometry(), QRect(73, 155, 89, 26));
  EXPECT_EQ(Form->StatusBar1->geometry(), QRect(0, 190, 235, 19));
  EXPECT_EQ(Form->font().pixelSize(), 11);
}

TEST_F(WindowTest, IsFixedSizeWithoutMaximizeAndTakesDrops) {
  // Equal minimum and maximum sizes make the window fixed in size.
  EXPECT_EQ(Form->minimumSize(), Form->maximumSize());
  EXPECT_FALSE(Form->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(Form->windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_TRUE(Form->windowFlags() & Qt::WindowSystemMenuHint);
  EXPECT_TRUE(Form->AcceptsDroppedFiles());
  EXPECT_TRUE(static_cast<bool>(Application->OnMessage));
}

TEST_F(WindowTest, IsCentredOnTheScreen) {
  Form->show();
  Application->ProcessMessages();
  ASSERT_NE(Form->screen(), nullptr);
  // The available geometry leaves out the desktop's panels, and the frame includes the window
  // decoration; 2 pixels allow for rounding when halving odd sizes.
  const QPoint screenCentre = Form->screen()->availableGeometry().center();
  const QPoint formCentre = Form->frameGeometry().center();
  EXPECT_LE((screenCentre - formCentre).manhattanLength(), 2);
}

TEST_F(WindowTest, ShowsTheBoxPictureAndIconWithAlpha) {
  ASSERT_TRUE(Form->Image1->HasPicture());
  const QImage picture = Form->Image1->pixmap().toImage();
  EXPECT_EQ(picture.size(), QSize(128, 128));
  EXPECT_TRUE(picture.hasAlphaChannel());
  // Three samples: a transparent corner, an opaque centre of the box, and a white pixel on the
  // arrow.
  EXPECT_EQ(qAlpha(picture.pixel(0, 0)), 0) << "the corner around the box is transparent";
  EXPECT_EQ(qAlpha(picture.pixel(64, 80)), 255) << "the box itself is opaque";
  // The arrow at the lower left is white.
  EXPECT_EQ(picture.pixel(24, 100), qRgba(255, 255, 255, 255));

  // The icon must carry exactly one size, 48x48, with alpha.
  const QList<QSize> iconSizes = Form->windowIcon().availableSizes();
  ASSERT_EQ(iconSizes.size(), 1);
  EXPECT_EQ(iconSizes.front(), QSize(48, 48));
  EXPECT_TRUE(Form->windowIcon().pixmap(48, 48).toImage().hasAlphaChannel());
}

}  // namespace
