#pragma once

#include <QString>

#include <stdexcept>

namespace tallyfold {

// A failed statement, carrying the description that the error report shows (as the operating
// system or the failing operation words it). Thrown by routines without a trap of their own and
// caught only by the numbered-statement runner of a command.
class Failure : public std::runtime_error
{
public:
    explicit Failure(const QString& description)
        : std::runtime_error(description.toStdString()), m_description(description)
    {
    }
    const QString& description() const { return m_description; }

private:
    QString m_description;
};

} // namespace tallyfold
