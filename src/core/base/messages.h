#pragma once

// The catalog's messages by name. The numbers are the catalog's own and never
// change: pages cite a message by its name, the catalog finds it by its number.
namespace ombrix {

enum class Msg : int {
    Connect = 1,
    Disconnect = 2,
    StorageLost = 3,              // also "no Internet" before a storage command
    Cancel = 4,
    Ok = 5,
    AccessKeyCaption = 6,
    SecretKeyCaption = 7,
    ChooseFiles = 8,
    ChooseLanguage = 9,
    WrongAccessKey = 10,
    WrongSecretKey = 11,
    WrongStorageAddress = 12,
    Connected = 13,
    ConnectFailed = 14,
    MoveOption = 15,
    CopyOption = 16,
    DuplicateFile = 17,
    DuplicateReplaced = 18,
    Refresh = 19,
    AutomaticSending = 20,
    DownloadFile = 21,
    NothingChosenToDownload = 22,
    DownloadConfirm = 23,
    ReadingStorage = 24,
    Day = 25,
    NoFolderChosen = 26,
    Help = 27,
    ChosenFolder = 28,
    NoInternet = 29,
    Home = 30,
    WindowTitle = 31,
    Dashboard = 32,
    InternetUp = 33,
    UploadFiles = 34,
    DropFilesHere = 35,
    Or = 36,
    AutomaticDeletion = 37,
    Bucket = 38,
    EnterBucket = 39,
    WrongBucket = 40,
    Unknown = 41,
    DuplicateCount = 42,
    SentSuccessfully = 43,
    Report = 44,
    Settings = 45,
    Terms = 46,
    BuyExtend = 47,
    NothingToSend = 48,
    ReceivedSuccessfully = 49,
    ReceiveFailed = 50,
    NothingToReceive = 51,
    NoReceivePath = 52,
    ListingFinished = 53,
    SitePlaceholder = 54,
    UserPlaceholder = 55,
    PasswordPlaceholder = 56,
    NoServer = 57,
    WrongPassword = 58,
    AccountFile = 59,
    ReplaceSameName = 60,
    SomeFilesFailed = 61,
    RefreshCaption = 62,
    Download = 63,
    CountCaption = 64,
    NameCaption = 65,
    TimeCaption = 66,
    DateCaption = 67,
    SizeCaption = 68,
    FolderReachable = 69,
    FolderUnreachable = 70,
    NoWatchedFolder = 71,
    Megabytes = 72,
    ChooseWatchedFolder = 73,
    StopSending = 74,
    StartSending = 75,
    FolderCaption = 76,
    DownloadFailed = 77,
    FolderTooLarge = 78,
    NotConnected = 79,
    // Ours: texts the program needed beyond the original catalog.
    PathWithLineBreak = 80,       // a chosen or dropped file that cannot be recorded
    SkippedWithLineBreak = 81,    // followed by the number of files left out of the sync list
    ProgressOf = 82,              // "%1 of %2": bytes done of the total
    PerSecond = 83,               // "%1/s": a speed
    TimeLeft = 84,                // "%1 left": the time a transfer still needs
    FileOfFiles = 85,             // "File %1 of %2" of an upload run
    SendingFile = 86,             // "Sending %1": the automatic sending's file
    Bytes = 87,                   // size units
    Kilobytes = 88,
    MegabytesShort = 89,
    Gigabytes = 90,
    UnreadRecordLines = 91,       // followed by the number of lines of "log/sync" left out
    RecordFileUnreadable = 92,    // followed by the path of "log/sync"
    JournalUnavailable = 93,      // the journal of sent files cannot be opened
    WatchLimitReached = 94,       // the system's limit of watched folders is reached
    ClientNotStarted = 95,        // the storage client could not be started
    NameNotText = 96,             // followed by a file whose name cannot be sent
    UnreadUploadLines = 97,       // followed by the number of lines of "log/file_sync" left out
    WebServiceFailed = 98,        // the provider's web service exchange failed (the reason follows)
    FolderNotWritable = 99,       // %1 the place that cannot be written, %2 the home folder
    Cancelled = 100,              // a listing or a download stopped by the user
    CannotOpenFile = 101,         // %1 a file that does not exist or cannot be read
    CannotWrite = 102,            // %1 a file or folder that cannot be written
    NotAnInteger = 103,           // %1 a setting's value that must be a whole number
    LicenseFiles = 104,           // the account file chooser's filter name
    AllFiles = 105,               // the filter name of any file
};

} // namespace ombrix
