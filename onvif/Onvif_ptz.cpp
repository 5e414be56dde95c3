/*
 * Parses range text and collects presets, which belong to the Onvif_ptz object from add_preset
 * until its destructor deletes them.
 */
#include "onvif/Onvif_ptz.h"

#include "onvif/Onvif_preset_token.h"

Onvif_ptz::Onvif_ptz()
    : QObject(nullptr)
{
}

Onvif_ptz::~Onvif_ptz()
{
    qDeleteAll(presets);
}

void Onvif_ptz::add_preset(Onvif_preset_token *preset)
{
    presets.append(preset);
}

void Onvif_ptz::set_range(Range &range, const QString &text)
{
    const QStringList parts = text.split(QLatin1Char(';'), Qt::KeepEmptyParts);
    // With fewer than two parts the range keeps its old values; "-0.5;0.5" gives first -0.5 and
    // second 0.5.
    if (parts.size() < 2)
        return;
    range.first = parts.at(0).toFloat();
    range.second = parts.at(1).toFloat();
}
