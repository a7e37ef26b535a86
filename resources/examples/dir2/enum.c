/* Message numbers: a new message in the middle renumbers the rest. */
enum Message {
    MSG_START = 1,
    MSG_OPEN = 2,
    MSG_SEEK = 3,
    MSG_READ = 4,
    MSG_WRITE = 5,
    MSG_CLOSE = 6,
    MSG_STOP = 7
};
