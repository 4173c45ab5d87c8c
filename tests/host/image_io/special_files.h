#pragma once
// Names that are not regular files, for the tests of where an output picture goes: what a link
// reads, a socket file, and the bytes a fifo holds.

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

// What the symbolic link `file` reads ("" when it is none).
inline std::string link_text(const std::string& file)
{
    char text[PATH_MAX];
    const ssize_t length = ::readlink(file.c_str(), text, sizeof text);
    return length > 0 ? std::string(text, static_cast<std::size_t>(length)) : std::string();
}

// Makes a socket file at `file`; the name stays once the socket is closed. False on failure.
inline bool make_socket_file(const std::string& file)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (file.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, file.c_str(), file.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

// Opens the fifo `file` for reading without waiting for a writer, as the reading end of a
// pipeline is there before its writer: a writer then opens it at once.
inline int open_fifo_reader(const std::string& file)
{
    return ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

// Appends what the fifo behind `reader` holds now to `bytes`, without waiting for more.
inline void take_fifo_bytes(int reader, std::string& bytes)
{
    char chunk[4096];
    ssize_t got = 0;
    while ((got = ::read(reader, chunk, sizeof chunk)) > 0)
        bytes.append(chunk, static_cast<std::size_t>(got));
}
