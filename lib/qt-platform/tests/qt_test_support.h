#pragma once
// What the network platform's tests share: the process's Qt application
// object, and a capture of the lines logged through Qt's logging categories.

#include <mutex>
#include <string>
#include <vector>

#include <QtCore/QString>
#include <QtCore/QtGlobal>

class QtLogCapture {
public:
    struct Line {
        std::string category;
        QtMsgType type;
        std::string message;
    };

    QtLogCapture();
    ~QtLogCapture();
    QtLogCapture(QtLogCapture const&) = delete;
    QtLogCapture& operator=(QtLogCapture const&) = delete;

    std::vector<Line> lines() const;
    // How many lines of that category and type contain `text`.
    std::size_t count(std::string const& category, QtMsgType type, std::string const& text) const;
    bool has(std::string const& category, QtMsgType type, std::string const& text) const
    {
        return count(category, type, text) > 0;
    }
    // Every line, for failure messages.
    std::string all() const;
    void clear();

private:
    static void handle(QtMsgType type, QMessageLogContext const& context, QString const& message);

    mutable std::mutex mutex_;
    std::vector<Line> lines_;
    QtMessageHandler previous_;
};
