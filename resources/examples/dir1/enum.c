/* Message numbers: a new message in the middle renumbers the rest. */
enum Message {
    MSG_START = 1,
    MSG_OPEN = 2,
    MSG_READ = 3,
    MSG_WRITE = 4,
    MSG_CLOSE = 5,
    MSG_STOP = 6
};
