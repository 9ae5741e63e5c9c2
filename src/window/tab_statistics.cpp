/*
 * Builds the thirteen figure labels from one caption table and fills in their texts later. The
 * constructor puts the first figures in a plain grid at the left and the rest in a frame at the
 * right, and keeps each label in figures_. ShowFigures walks the same table by the same index, so
 * caption, label and text are matched by position.
 */
#include "window/tab_statistics.h"

#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "window/form_parts.h"

namespace pvx {

namespace {

// With four figures in the frame this is 9: indexes 0 to 8 stand alone, 9 to 12 are framed.
constexpr int kStandaloneStatistics = 13 - kInstantStatistics;

}  // namespace

StatisticsTab::StatisticsTab() {
  auto* page = this;
  auto* row = new QHBoxLayout(page);
  const QFontMetrics fm(page->font());
  const int figureWidth = fm.horizontalAdvance("888,888,888,888.00") + 8;
  auto figure = [&](int i, QWidget* parent, QGridLayout* grid, int r) {
    grid->addWidget(form::Caption(kStatisticsCaptions[i].caption), r, 0);
    auto* label = new QLabel(parent);
    label->setObjectName(kStatisticsCaptions[i].name);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setMinimumWidth(figureWidth);
    label->setFrameShape(QFrame::StyledPanel);
    label->setFrameShadow(QFrame::Sunken);
    grid->addWidget(label, r, 1);
    figures_[i] = label;
  };
  auto* totals = new QGridLayout;
  for (int i = 0; i < kStandaloneStatistics; ++i) figure(i, page, totals, i);
  totals->setRowStretch(kStandaloneStatistics, 1);
  row->addLayout(totals);

  auto* instant = new QGroupBox("Instant Average", page);
  auto* grid = new QGridLayout(instant);
  // Rows start again at 0 in the frame's own grid.
  for (int i = kStandaloneStatistics; i < 13; ++i) figure(i, instant, grid, i - kStandaloneStatistics);
  auto* right = new QVBoxLayout;
  right->addWidget(instant);
  right->addStretch(1);
  row->addLayout(right);
}

void StatisticsTab::ShowFigures(const StatisticsLabels& labels) {
  // The table's `label` is a pointer to a member of StatisticsLabels, which picks the text for
  // each row.
  for (int i = 0; i < 13; ++i) figures_[i]->setText(form::ToQ(labels.*kStatisticsCaptions[i].label));
}

}  // namespace pvx
