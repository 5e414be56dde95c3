#pragma once

#include <QObject>

class AnalyseTools;

// Placeholder for process CPU sampling; this platform takes no measurement.
class ProcessUsage : public QObject
{
    Q_OBJECT
public:
    explicit ProcessUsage(AnalyseTools *owner) : QObject(nullptr), m_owner(owner) {}

private:
    AnalyseTools *m_owner;
};
