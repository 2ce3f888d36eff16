#ifndef LDM_GUI_TEXTSHAPING_H
#define LDM_GUI_TEXTSHAPING_H

#include <QFont>
#include <QWidget>

// Lays out a widget's text without shaping (QFont::PreferNoShaping), for
// text in Latin and Greek letters, digits and signs, where shaping changes
// no glyph and no position: laying it out and drawing it is then several
// times cheaper. Family and size stay as they are (only the strategy is
// set, the rest still follows the parent).
inline void layOutWithoutShaping(QWidget *widget)
{
    QFont font = widget->font();
    font.setStyleStrategy(QFont::PreferNoShaping);
    widget->setFont(font);
}

#endif // LDM_GUI_TEXTSHAPING_H
