/*
 * Paints the program's name over its own shadow in the middle of a page and keeps the diagnostic
 * log in a hidden text box under it. The title widget works out its size and its drawing position
 * from the same font metrics, margin and shadow offset, so these must change together. The log box
 * is created once and ShowLog then updates its text in place.
 */
#include "window/tab_about.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QVBoxLayout>

#include "window/form_parts.h"

namespace pvx {

namespace {

using form::kProgramTitle;

// The program's name in large type over a grey shadow.
class ShadowTitle : public QWidget {
 public:
  explicit ShadowTitle(QWidget* parent = nullptr) : QWidget(parent) {
    QFont font("Arial");
    font.setPointSize(26);
    setFont(font);
  }
  // The text gets a margin on both sides and room for the shadow once: 2 * 8 + 3 = 19 pixels more
  // than its width and height.
  QSize sizeHint() const override {
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(kProgramTitle) + 2 * kMargin + kOffset,
            fm.height() + 2 * kMargin + kOffset};
  }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setFont(font());
    const QFontMetrics fm(font());
    // Centres text and shadow as one block: a widget 219 wide with text 200 wide gives x = (219 -
    // 200 - 3) / 2 = 8, just the margin.
    const int x = (width() - fm.horizontalAdvance(kProgramTitle) - kOffset) / 2;
    // drawText takes the baseline, not the top edge, hence the added ascent.
    const int y = (height() - fm.height() - kOffset) / 2 + fm.ascent();
    // The shadow goes first so that the black text covers it where they overlap.
    p.setPen(QColor(128, 128, 128));
    p.drawText(x + kOffset, y + kOffset, kProgramTitle);
    p.setPen(Qt::black);
    p.drawText(x, y, kProgramTitle);
  }

 private:
  static constexpr int kMargin = 8;
  static constexpr int kOffset = 3;
};

}  // namespace

AboutTab::AboutTab() {
  auto* page = this;
  auto* column = new QVBoxLayout(page);
  column->addStretch(1);
  auto* title = new ShadowTitle(page);
  title->setObjectName("AboutTitle");
  column->addWidget(title, 0, Qt::AlignHCenter);
  column->addStretch(1);
  // The diagnostic log: kept here, never shown.
  debugStatus_ = new QPlainTextEdit(page);
  debugStatus_->setObjectName("DebugStatus");
  debugStatus_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  debugStatus_->setReadOnly(true);
  debugStatus_->setVisible(false);
  column->addWidget(debugStatus_);
}

void AboutTab::ShowLog(const std::string& log) {
  const QString text = form::ToQ(log);
  // An equal text is left alone, because setPlainText rebuilds the whole document.
  if (debugStatus_->toPlainText() != text) debugStatus_->setPlainText(text);
}

}  // namespace pvx
