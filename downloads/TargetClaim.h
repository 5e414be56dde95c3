#pragma once

#include <QString>

// A claim on the local path a download is written to, held for the
// transfer's life: while one download of this process writes a path, a
// second one onto the same path is refused instead of racing it for the
// name. Paths are compared as absolute, cleaned texts.
class TargetClaim
{
public:
    explicit TargetClaim(const QString &path);
    ~TargetClaim();
    TargetClaim(const TargetClaim &) = delete;
    TargetClaim &operator=(const TargetClaim &) = delete;

    // False when another download of this process holds the path.
    bool held() const { return !m_key.isEmpty(); }
    void release();

private:
    QString m_key;
};
