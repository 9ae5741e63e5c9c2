// The window's "Statistics" tab: the thirteen figures, the last four in
// the frame "Instant Average".
#pragma once

#include <QWidget>

#include "stats/statistics.h"

class QLabel;

namespace pvx {

class StatisticsTab : public QWidget {
 public:
  StatisticsTab();

  // The labels show `labels`' texts.
  void ShowFigures(const StatisticsLabels& labels);

 private:
  QLabel* figures_[13] = {};
};

}  // namespace pvx
