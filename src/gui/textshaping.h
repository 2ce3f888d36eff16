#ifndef LDM_GUI_TEXTSHAPING_H
#define LDM_GUI_TEXTSHAPING_H

#include <QFont>
#include <QWidget>

// Text laid out without shaping (QFont::PreferNoShaping): laying it out and
// drawing it is then several times cheaper. Only for text that is never
// translated and holds nothing but ASCII letters, digits and signs (and the
// likes of "×", "–" and "σ"), where shaping changes no glyph and no
// position: the console's transcript, the result fields, the statistics'
// figures, the tick labels of the plots. A translated text (a caption, an
// axis title, a legend) keeps shaping: its script may need it.

// `font` with shaping left out; family and size as they are.
inline QFont withoutShaping(QFont font)
{
    font.setStyleStrategy(QFont::PreferNoShaping);
    return font;
}

// The widget's text laid out without shaping; only the strategy is set,
// the rest of the font still follows the parent.
inline void layOutWithoutShaping(QWidget *widget)
{
    widget->setFont(withoutShaping(widget->font()));
}

#endif // LDM_GUI_TEXTSHAPING_H
