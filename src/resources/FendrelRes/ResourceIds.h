// The numbers of the desktop program's resources, by name: the strings of strings.txt, the
// commands of the menus and accelerators, the menus, dialog templates and their controls, the
// pictures, and the program's own two resources (src/ui/resources). The numbers are the
// resources' identities and never change; the names say what each one is. The ui tests check
// that every name here exists in the resource files with the same number.
#pragma once

namespace ResourceIds {

// ---- Strings (strings.txt) --------------------------------------------------------------------

// Column labels of the results list.
inline constexpr unsigned kStrColName = 1;
inline constexpr unsigned kStrColSize = 2;
inline constexpr unsigned kStrColDeleted = 3;
inline constexpr unsigned kStrColDeletedBy = 4;
inline constexpr unsigned kStrColOwner = 5;
inline constexpr unsigned kStrColType = 6;
inline constexpr unsigned kStrColFolder = 9;
inline constexpr unsigned kStrColModified = 10;
inline constexpr unsigned kStrColState = 11;
inline constexpr unsigned kStrColOriginalFolder = 444;
// The folder column of a file whose folder could not be learnt.
inline constexpr unsigned kStrFolderUnknown = 449;

// The search dialog's size limit that cannot be read (%s is what was typed).
inline constexpr unsigned kStrBadSizeLimit = 1620;

// The preview: its title and the reading line (%s the file's name), the cut note (bytes read,
// the file's size), the "*" note, why nothing shows, and how much of a long text or hex shows.
inline constexpr unsigned kStrPreviewTitle = 1621;
inline constexpr unsigned kStrPreviewReading = 1622;
inline constexpr unsigned kStrPreviewCut = 1623;
inline constexpr unsigned kStrPreviewFilled = 1624;
inline constexpr unsigned kStrPreviewBusy = 1625;
inline constexpr unsigned kStrPreviewFailed = 1626;
inline constexpr unsigned kStrPreviewShownPart = 1627;

// File > Open Device: a device's contents (its file system, or why it shows none: %s the
// system's reason; %d its partitions; "%s, attached as %s"), and the notes under the list.
inline constexpr unsigned kStrDeviceNeedsPermission = 1628;
inline constexpr unsigned kStrDeviceNotReadable = 1629;
inline constexpr unsigned kStrDeviceAttached = 1630;
inline constexpr unsigned kStrDevicePartitioned = 1631;
inline constexpr unsigned kStrDeviceNoFileSystem = 1632;
inline constexpr unsigned kStrDeviceHelperAsks = 1633;
inline constexpr unsigned kStrDeviceHelperMissing = 1634;
inline constexpr unsigned kStrDevicesReading = 1635;
inline constexpr unsigned kStrDevicesNone = 1636;

// Lines of the recovery results list (%s is a file name).
inline constexpr unsigned kStrLineRecovered = 101;
inline constexpr unsigned kStrLineRecoveredFilled = 102;
inline constexpr unsigned kStrLineNotRecovered = 104;
inline constexpr unsigned kStrLineDestinationFull = 377;
inline constexpr unsigned kStrLineSkipped = 378;
// A file written under another name than its own: the path written, its own name.
inline constexpr unsigned kStrLineRecoveredRenamed = 1616;
inline constexpr unsigned kStrLineRecoveredFilledRenamed = 1617;

// The results dialog's summary: counts by outcome ("%s" a count), the destination, the time.
inline constexpr unsigned kStrResultsFinished = 1619;
inline constexpr unsigned kStrResultsStopped = 1605;
inline constexpr unsigned kStrCountRecovered = 1606;
inline constexpr unsigned kStrCountRecoveredFilled = 1607;
inline constexpr unsigned kStrCountRenamed = 1608;
inline constexpr unsigned kStrCountFailed = 1609;
inline constexpr unsigned kStrCountNoSpace = 1610;
inline constexpr unsigned kStrCountSkipped = 1611;
inline constexpr unsigned kStrCountNotReached = 1612;
inline constexpr unsigned kStrResultsDestination = 1613;
inline constexpr unsigned kStrResultsTimeTaken = 1614;
inline constexpr unsigned kStrOpenDestinationFolder = 1615;
inline constexpr unsigned kStrDestinationNowSays = 1618;  // the system's reason, after failures

// The progress dialog's overall line: files done of all, bytes done of all; the time left.
inline constexpr unsigned kStrProgressOverall = 1603;
inline constexpr unsigned kStrProgressTimeLeft = 1604;

// Window captions.
inline constexpr unsigned kStrCaptionViewOnComputer = 123;  // "%s on %s": the view, the computer
inline constexpr unsigned kStrCaptionSearchOfDrive = 124;   // the search caption, the drive, the computer
inline constexpr unsigned kStrCaptionProgram = 131;
inline constexpr unsigned kStrCaptionRecoveryBin = 132;
inline constexpr unsigned kStrCaptionSearch = 133;

// Boxes and pickers.
inline constexpr unsigned kStrEmptyBinTitle = 24;
inline constexpr unsigned kStrEmptyBinQuestion = 26;
inline constexpr unsigned kStrSearchNeedsAdministrator = 137;
inline constexpr unsigned kStrDestinationUnusable = 149;
inline constexpr unsigned kStrDestinationNotAbsolute = 1601;
inline constexpr unsigned kStrDestinationReason = 1602;  // "%s Reason: %s.": 149, the system's reason
inline constexpr unsigned kStrRecoverTitle = 301;  // also "%s" with the computer's name
inline constexpr unsigned kStrChooseSearchFolder = 303;
inline constexpr unsigned kStrChooseDestination = 304;
inline constexpr unsigned kStrDocumentsFolder = 483;

// The text that stands in for any string that cannot be loaded.
inline constexpr unsigned kStrTextMissing = 233;

// Status bar: the state (pane 0), the counts and sizes (panes 1 and 2).
inline constexpr unsigned kStrStateDone = 293;
inline constexpr unsigned kStrStateStopped = 295;
inline constexpr unsigned kStrStateSearching = 296;
inline constexpr unsigned kStrStateReady = 319;
inline constexpr unsigned kStrPaneFileCount = 288;
inline constexpr unsigned kStrPaneSelectedCount = 291;
inline constexpr unsigned kStrPaneSelectedWhole = 299;  // "%d": the selected files, "%s": the whole ones among them
inline constexpr unsigned kStrPaneSelectedSize = 292;       // whole KB, below a megabyte
inline constexpr unsigned kStrPaneSelectedMegabytes = 297;  // "%s": the megabytes with one decimal
inline constexpr unsigned kStrPaneSelectedGigabytes = 298;  // "%s": the gigabytes with two decimals
inline constexpr unsigned kStrSizeBytes = 289;
inline constexpr unsigned kStrSizeKilobytes = 305;
inline constexpr unsigned kStrSizeMegabytes = 290;

// The find dialog's tabs and its date choices.
inline constexpr unsigned kStrTabNameAndLocation = 345;
inline constexpr unsigned kStrTabDate = 346;
inline constexpr unsigned kStrTabOwner = 347;
inline constexpr unsigned kStrDateDeleted = 351;
inline constexpr unsigned kStrDateModified = 352;

// The caption strips over the tree and the list.
inline constexpr unsigned kStrStripDeletedFiles = 393;
inline constexpr unsigned kStrStripVolumes = 394;

// The module's locale name ("en-US", "ja-JP", ...).
inline constexpr unsigned kStrLocaleName = 443;

// The about pages' links: the text shown and the address opened.
inline constexpr unsigned kStrLinkHomePage = 527;
inline constexpr unsigned kStrLinkHomePageAddress = 529;
inline constexpr unsigned kStrLinkSupport = 528;
inline constexpr unsigned kStrLinkSupportAddress = 530;
inline constexpr unsigned kStrLinkUpdates = 532;
inline constexpr unsigned kStrLinkUpdatesAddress = 533;

// ---- Commands (menus and accelerators) ----------------------------------------------------------

inline constexpr unsigned kCmdEmptyBin = 40001;
inline constexpr unsigned kCmdReloadBin = 40002;
inline constexpr unsigned kCmdSearchMode = 40003;
inline constexpr unsigned kCmdExit = 40005;
inline constexpr unsigned kCmdRefresh = 40006;
inline constexpr unsigned kCmdHelpTopics = 40007;
inline constexpr unsigned kCmdRecover = 40009;
inline constexpr unsigned kCmdProperties = 40010;
inline constexpr unsigned kCmdDeleteFromBin = 40011;
inline constexpr unsigned kCmdTypeFilter = 40033;
inline constexpr unsigned kCmdOpenBin = 40034;
inline constexpr unsigned kCmdNameFilter = 40035;
inline constexpr unsigned kCmdFindInBin = 40039;
inline constexpr unsigned kCmdReloadVolumes = 40047;
// The about pages, in this order (kCmdAboutKestrex to kCmdTips).
inline constexpr unsigned kCmdAboutKestrex = 40048;
inline constexpr unsigned kCmdAboutNtfs = 40049;
inline constexpr unsigned kCmdAboutFat = 40050;
inline constexpr unsigned kCmdAboutBin = 40051;
inline constexpr unsigned kCmdAboutSearching = 40052;
inline constexpr unsigned kCmdAboutRecovering = 40053;
inline constexpr unsigned kCmdTips = 40054;
inline constexpr unsigned kCmdShowAllUsers = 40055;
inline constexpr unsigned kCmdLargeIcons = 40068;
inline constexpr unsigned kCmdSmallIcons = 40069;
inline constexpr unsigned kCmdDetails = 40070;
inline constexpr unsigned kCmdBinSettings = 40071;
inline constexpr unsigned kCmdBinUsage = 40072;
inline constexpr unsigned kCmdPurgeOldFiles = 40073;
inline constexpr unsigned kCmdCredits = 40074;
// The results list's own commands (its context menu; Ctrl+C and Ctrl+A in the list).
inline constexpr unsigned kCmdCopyFullPath = 40080;
inline constexpr unsigned kCmdSelectAll = 40081;
// File > Open Image... (Ctrl+O): an image file's volumes attached while the program runs.
inline constexpr unsigned kCmdOpenImage = 40082;
inline constexpr unsigned kCmdPreview = 40083;
// File > Open Device... (Ctrl+D): a disk or partition of the computer attached while the program runs.
inline constexpr unsigned kCmdOpenDevice = 40084;

// ---- Menus and accelerator tables ---------------------------------------------------------------

inline constexpr unsigned short kMenuResultsContext = 303;
inline constexpr unsigned short kMenuMain = 304;
inline constexpr unsigned short kMenuVolumesContext = 347;
inline constexpr unsigned short kAccelMain = 304;

// ---- Dialog templates ---------------------------------------------------------------------------

inline constexpr unsigned short kDlgProperties = 101;
inline constexpr unsigned short kDlgFindInBin = 102;
inline constexpr unsigned short kDlgFindNamePage = 103;
inline constexpr unsigned short kDlgFindDatePage = 111;
inline constexpr unsigned short kDlgFindOwnerPage = 112;
inline constexpr unsigned short kDlgRecoverResults = 301;
inline constexpr unsigned short kDlgSearch = 331;
inline constexpr unsigned short kDlgRecoverProgress = 332;
inline constexpr unsigned short kDlgRecoverDestination = 333;
inline constexpr unsigned short kDlgOpenDevice = 334;
inline constexpr unsigned short kDlgVolumeScanWait = 528;
// The about pages of kCmdAboutKestrex to kCmdTips.
inline constexpr unsigned short kDlgAboutKestrex = 989;
inline constexpr unsigned short kDlgAboutNtfs = 349;
inline constexpr unsigned short kDlgAboutFat = 340;
inline constexpr unsigned short kDlgAboutBin = 337;
inline constexpr unsigned short kDlgAboutSearching = 350;
inline constexpr unsigned short kDlgAboutRecovering = 342;
inline constexpr unsigned short kDlgTips = 346;

// ---- Controls of the dialog templates -----------------------------------------------------------

// Buttons every dialog numbers alike.
inline constexpr int kCtlOk = 1;
inline constexpr int kCtlCancel = 2;

// The search dialog (kDlgSearch).
inline constexpr int kCtlPattern = 1102;
inline constexpr int kCtlLookIn = 1104;
inline constexpr int kCtlSubfolders = 1105;
inline constexpr int kCtlKnownFoldersOnly = 1191;
inline constexpr int kCtlLostFolders = 1192;
inline constexpr int kCtlStateFilter = 1193;  // any, whole or partial, whole only (in that order)
inline constexpr int kCtlMinSize = 1194;       // typed sizes ("10K"), empty for no limit
inline constexpr int kCtlMaxSize = 1195;
inline constexpr int kCtlModifiedFromOn = 1196;  // check box switching the date beside it on
inline constexpr int kCtlModifiedFrom = 1197;
inline constexpr int kCtlModifiedToOn = 1198;
inline constexpr int kCtlModifiedTo = 1199;      // its whole day is taken in
inline constexpr int kCtlBrowse = 1001;  // also on the recover dialog
inline constexpr int kCtlSearch = 1002;
inline constexpr int kCtlRecover = 1003;
inline constexpr int kCtlStop = 1004;
inline constexpr int kCtlClose = 1005;
inline constexpr int kCtlPatternHelp = 1074;
inline constexpr int kCtlLookInHelp = 1075;

// The recover dialog (kDlgRecoverDestination), its progress and its results.
inline constexpr int kCtlDestination = 1108;
inline constexpr int kCtlRecreateFolders = 1144;
inline constexpr int kCtlAllInOneFolder = 1145;
inline constexpr int kCtlSkipExisting = 1146;
inline constexpr int kCtlProgressFileName = 1071;
inline constexpr int kCtlProgressBar = 1106;
inline constexpr int kCtlResultLines = 1070;

// File > Open Device (kDlgOpenDevice): the devices, the note under them, Refresh; Open is kCtlOk.
inline constexpr int kCtlDeviceList = 1300;
inline constexpr int kCtlDeviceNote = 1301;
inline constexpr int kCtlRefreshDevices = 1302;

// The wait dialog while the attached volumes are read (kDlgVolumeScanWait).
inline constexpr int kCtlScanProgress = 3022;

// The about pages: the three links and the version.
inline constexpr int kCtlLinkHomePage = 1250;
inline constexpr int kCtlLinkSupport = 1251;
inline constexpr int kCtlLinkUpdates = 1252;
inline constexpr int kCtlVersion = 1260;

// The find dialog (kDlgFindInBin) and its three pages.
inline constexpr int kCtlFind = 1022;
inline constexpr int kCtlFindStop = 1023;
inline constexpr int kCtlFindClose = 1024;
inline constexpr int kCtlFindName = 1012;
inline constexpr int kCtlFindFolder = 1018;
inline constexpr int kCtlFindToTree = 1013;
inline constexpr int kCtlFindSubfolders = 1127;
inline constexpr int kCtlFindByDate = 1009;
inline constexpr int kCtlFindDateKind = 1008;
inline constexpr int kCtlFindInLast = 1010;
inline constexpr int kCtlFindBetween = 1016;
inline constexpr int kCtlFindFrom = 1005;
inline constexpr int kCtlFindAnd = 1025;
inline constexpr int kCtlFindTo = 1006;
inline constexpr int kCtlFindDateKindLabel = 1026;
inline constexpr int kCtlFindDays = 1014;
inline constexpr int kCtlFindDaysLabel = 1021;
inline constexpr int kCtlFindByOwner = 1019;
inline constexpr int kCtlFindOwner = 1020;
inline constexpr int kCtlFindByDeleter = 1017;
inline constexpr int kCtlFindDeleter = 1011;

// ---- Pictures -----------------------------------------------------------------------------------

// The volume tree's six pictures: this computer, a volume, a closed and an open folder, a
// network share, the Recovery Bin.
inline constexpr unsigned short kIconComputer = 306;
inline constexpr unsigned short kIconVolume = 436;
inline constexpr unsigned short kIconFolder = 414;
inline constexpr unsigned short kIconFolderOpen = 374;
inline constexpr unsigned short kIconNetworkShare = 376;
inline constexpr unsigned short kIconRecoveryBin = 432;
inline constexpr unsigned short kIconFoundFile = 399;
inline constexpr unsigned short kBitmapTreeWatermark = 387;
inline constexpr unsigned short kBitmapCaptionBackground = 534;
inline constexpr unsigned short kCursorSplitter = 103;
inline constexpr unsigned short kCursorLink = 106;

// ---- The program's own resources (src/ui/resources) ---------------------------------------------

inline constexpr unsigned kProgramStrTitle = 1;
inline constexpr unsigned short kProgramIcon = 200;

}  // namespace ResourceIds
