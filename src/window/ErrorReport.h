#pragma once

#include <QString>

#include <exception>

// The application-wide report of an error that escaped an event routine: a modal box with the
// stop icon and an OK button, captioned with the application's title. It shows once the event
// that raised the error has returned; then the program carries on.
void ReportError(const std::exception& error);
// The same for what a request answered off the window's thread raised, if anything.
void ReportError(const std::exception_ptr& error);

// The box's text: the message, with a full stop after it when its last character sorts after
// one.
QString ErrorBoxText(const QString& message);

// The executable's file name up to its first full stop, every character after the first in
// lower case.
QString ApplicationTitle(const QString& executablePath);
