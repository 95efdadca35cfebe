// The numeric key filter and the focus colouring of edit controls.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <vector>

#include "QvorShareLib/LibUtils/QvorLibNetFunctions.h"
#include "ui/VLMEditControls.h"
#include "ui/VLMMessage.h"

namespace {

// Catches the messages instead of showing modal boxes.
class Messages {
 public:
  // Installs a sink that appends each message text and keeps the sink it replaced, so the
  // destructor can put that one back.
  Messages() {
    previous_ = VLMSetMessageSink([this](QWidget*, const QString& text) { texts.push_back(text); });
  }
  // Restoring the earlier sink here stops later code from writing into this object's vector once
  // it is gone.
  ~Messages() { VLMSetMessageSink(previous_); }
  std::vector<QString> texts;

 private:
  VLMMessageSink previous_;
};

}  // namespace

// An accepted key must come back unchanged with no message; a refused key must be turned into a
// null QChar with exactly one message of that exact text.
TEST(EditValidateNumeric, AcceptsOrRefusesWithTheExactMessage) {
  // Makes '.' the decimal separator, which the "1.5" case relies on.
  SetFormatSettings({'.', ','});
  struct Case {
    QString text;
    int caret;
    QChar key;
    QString message;  // empty: accepted
  } cases[] = {
      {"", 0, QChar('5'), ""},
      {"12", 0, QChar('-'), ""},
      {"12", 2, QChar('.'), ""},
      {"12", 2, QChar(8), ""},
      {"12", 2, QChar(13), ""},
      {"12", 2, QChar('-'), "Only allowed at beginning of number: -"},
      {"1.5", 3, QChar('.'), "Invalid Key: twice ."},
      {"-1", 0, QChar('-'), "Invalid Key: twice -"},
      {"", 0, QChar('a'), "Invalid key: a"},
      {"", 0, QChar(' '), "Invalid key:  "},
      {"", 0, QChar(0xE9), QStringLiteral("Invalid key: \u00E9")},
      {"", 0, QChar(0x20AC), QStringLiteral("Invalid key: \u20AC")},
  };
  for (const auto& c : cases) {
    // A fresh catcher for each case, so every message count starts at zero.
    Messages messages;
    QLineEdit edit(c.text);
    // The caret decides where a minus may go: in "12", '-' is accepted at caret 0 and refused at
    // caret 2.
    edit.setCursorPosition(c.caret);
    QChar key = c.key;
    // The key is passed by reference, and a refusal shows up as the local copy becoming null.
    EditValidateNumeric(&edit, key);
    if (c.message.isEmpty()) {
      EXPECT_EQ(key, c.key) << c.text.toStdString();
      EXPECT_TRUE(messages.texts.empty());
    } else {
      EXPECT_TRUE(key.isNull()) << c.message.toStdString();
      ASSERT_EQ(messages.texts.size(), 1u);
      EXPECT_EQ(messages.texts[0], c.message);
    }
  }
}

TEST(EditValidateNumeric, UsesTheLocaleSeparatorAndTheSelectionStart) {
  SetFormatSettings({',', '.'});
  Messages messages;
  QLineEdit edit("3,5");
  QChar comma(','), dot('.');
  edit.setCursorPosition(1);
  EditValidateNumeric(&edit, comma);
  EXPECT_TRUE(comma.isNull());  // already holds one
  EditValidateNumeric(&edit, dot);
  EXPECT_TRUE(dot.isNull());  // not the separator here
  EXPECT_EQ(messages.texts.back(), "Invalid key: .");
  // A selection from the start lets the minus in.
  edit.setText("35");
  // The caret ends at 2 here, but the selection starts at 0, and that start is what lets the minus
  // through.
  edit.setSelection(0, 2);
  QChar minus('-');
  EditValidateNumeric(&edit, minus);
  EXPECT_EQ(minus, QChar('-'));
  // Puts back the '.' setting that the other tests use.
  SetFormatSettings({'.', ','});
}

TEST(EditValidateNumeric, FilterSwallowsRefusedKeys) {
  SetFormatSettings({'.', ','});
  Messages messages;
  QLineEdit edit;
  vlm::ui::NumericKeyFilter filter;
  edit.installEventFilter(&filter);
  // Of "-1x2-.5.", the 'x', the second '-' and the second '.' are swallowed, which leaves "-12.5"
  // and three messages in typing order.
  QTest::keyClicks(&edit, "-1x2-.5.");
  EXPECT_EQ(edit.text(), "-12.5");
  ASSERT_EQ(messages.texts.size(), 3u);
  EXPECT_EQ(messages.texts[0], "Invalid key: x");
  EXPECT_EQ(messages.texts[1], "Invalid Key: twice -");
  EXPECT_EQ(messages.texts[2], "Invalid Key: twice .");
  // Backspace passes through the filter and removes the last character.
  QTest::keyClick(&edit, Qt::Key_Backspace);
  EXPECT_EQ(edit.text(), "-12.");
}

TEST(WinControlFocus, EditsTurnLightBlueOnEnterAndWhiteOnExit) {
  QLineEdit edit;
  QPushButton button;
  const QColor buttonBase = button.palette().color(QPalette::Base);
  QVOnWinControlEnter(&edit);
  // The colour value 16309203 in the 0x00BBGGRR order.
  const QColor focus = edit.palette().color(QPalette::Base);
  // Red is packed into the low byte, so the colour can be compared with the number in the
  // 0x00BBGGRR order.
  EXPECT_EQ(focus.red() | focus.green() << 8 | focus.blue() << 16, 16309203);
  QVOnWinControlExit(&edit);
  EXPECT_EQ(edit.palette().color(QPalette::Base), QColor(Qt::white));
  QVOnWinControlEnter(&button);
  // A button keeps its palette, so only the edit is recoloured.
  EXPECT_EQ(button.palette().color(QPalette::Base), buttonBase);
  QVOnWinControlEnter(nullptr);  // ignored as well
}
