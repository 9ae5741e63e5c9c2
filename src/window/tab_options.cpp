/*
 * Builds a page of check boxes in one column, with a framed row of message filters and a coloured
 * note below them. The constructor does all the work: it creates the widgets, gives the boxes
 * their object names and lays them out. It connects no signal, loads no setting and keeps no
 * pointer, so a box is reached from elsewhere by its object name or through the widget tree.
 */
#include "window/tab_options.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "window/form_parts.h"

namespace pvx {

OptionsTab::OptionsTab() {
  auto* page = this;
  auto* column = new QVBoxLayout(page);
  // The parent passed in owns the box, so nothing here deletes it.
  auto check = [&](const char* name, const char* caption, QWidget* parent) {
    auto* b = new QCheckBox(caption, parent);
    b->setObjectName(name);
    return b;
  };
  QCheckBox* showAllMessages = check("ShowAllMessages", "Show &All Messages", page);
  QCheckBox* showHostName = check("ShowHostName", "S&how Host Name/IP addresses with User Names", page);
  QCheckBox* beeper = check("Beeper", "&Beep on new connection", page);
  QCheckBox* virtualPrivateRooms = check("VirtualPrivateRooms", "Virtual &Private Rooms", page);
  for (QCheckBox* b : {showAllMessages, showHostName, beeper, virtualPrivateRooms}) column->addWidget(b);

  auto* filters = new QGroupBox("Message Filters", page);
  auto* filterRow = new QHBoxLayout(filters);
  auto* filterAllHtml = new form::ThreeStateBox("Filter ALL H&TML TAGS", filters);
  filterAllHtml->setObjectName("FilterAllHTML");
  filterAllHtml->setTristate(true);
  filterRow->addWidget(filterAllHtml);
  filterRow->addWidget(form::Caption("except"));
  QCheckBox* noFilterImg = check("NoFilterIMG", "<IM&G>", filters);
  QCheckBox* noFilterFont = check("NoFilterFONT", "<F&ONT>", filters);
  filterRow->addWidget(noFilterImg);
  filterRow->addWidget(noFilterFont);
  filterRow->addStretch(1);
  column->addWidget(filters);

  auto* note = form::Caption("These settings affect performance.");
  note->setObjectName("PerformanceNote");
  note->setStyleSheet("color: blue;");
  column->addWidget(note);
  // The stretch takes the spare height, which keeps the rows together at the top.
  column->addStretch(1);
}

}  // namespace pvx
