"""The front-end's data: its settings file and its Qt translation catalogues of pseudo-text, one
made-up lexicon per locale."""
import struct

from .file_set import FRONT_END_DATA, FRONT_END_DATA_BYTES, Rng

LOCALES = ["de_DE", "fr_FR", "nl_NL", "it_IT", "es_ES", "pt_BR",
           "ja_JP", "tr_TR", "en_US", "ru_RU", "ko_KR", "zh_TW"]

# The catalogues follow Qt's .qm layout (hash table, messages with UTF-16 translations) so they
# compress like real ones, not like plain text.
ENGLISH = """
the to of and a in is for you it this on be with not can that file are will or your from
install installation installer setup program application update version folder directory disk
space available required select choose click next back cancel finish continue close open save
please wait while copying extracting downloading files components license agreement accept
terms read carefully before proceeding error warning failed could unable write access denied
path name destination source network connection server proxy settings options advanced default
language restart computer now later create shortcut desktop start menu run after complete
completed successfully progress remaining time minutes seconds size free bytes megabytes
gigabytes check updates new available download retry ignore abort yes no ok help about show
details hide log view report send feedback privacy policy user account administrator rights
permission system requirements operating minimum recommended memory processor graphics driver
service running stop start pause resume remove uninstall repair modify change current previous
existing data profile backup restore keep delete overwrite replace skip all selected item items
list table column row search find filter sort ascending descending copy paste cut undo redo
edit format font color size style window title dialog page wizard step configure preferences
""".split()

LATIN_SOUNDS = {
    "de_DE": ("b d f g h k l m n p r s t w z sch ch st pf", "a e i o u ä ö ü ei au ie", "n r s t ch ng"),
    "fr_FR": ("b c d f g j l m n p r s t v qu ch", "a e i o u é è ê à ou ai eau oi", "n r s t x"),
    "nl_NL": ("b d f g h k l m n p r s t v w z sch", "a e i o u aa ee oo ij ui oe", "n r s t k"),
    "it_IT": ("b c d f g l m n p r s t v z gn gl", "a e i o u à è ò ia io", "n l r"),
    "es_ES": ("b c d f g j l m n p r s t v ll ñ ch", "a e i o u á é í ó ú ue ie", "n r s l z"),
    "pt_BR": ("b c d f g j l m n p r s t v lh nh ç", "a e i o u ã õ á é ê ó ão", "r s m l"),
    "tr_TR": ("b c ç d f g ğ h k l m n p r s ş t v y z", "a e ı i o ö u ü", "k l m n r t z"),
    "ru_RU": ("б в г д ж з к л м н п р с т ф х ц ч ш щ", "а е и о у ы э ю я ё", "й н р с т ь"),
}


def cjk_pool(tag, first, last, count):
    rng = Rng(tag)
    pool, seen = [], set()
    while len(pool) < count:
        c = chr(first + rng.below(last - first + 1))
        if c not in seen:
            seen.add(c)
            pool.append(c)
    return pool


HAN_TW = cjk_pool("zh_TW", 0x4E00, 0x9FA5, 1400)
KANJI = cjk_pool("ja_JP", 0x4E00, 0x9FA5, 500)
HIRAGANA = [chr(c) for c in range(0x3041, 0x3094)]
KATAKANA = [chr(c) for c in range(0x30A1, 0x30F7)]

LEXICONS = {}


def foreign_word(locale, word):
    lexicon = LEXICONS.setdefault(locale, {})
    if word in lexicon:
        return lexicon[word]
    rng = Rng(f"{locale}:{word}")
    if locale in LATIN_SOUNDS:
        onsets, vowels, codas = (s.split() for s in LATIN_SOUNDS[locale])
        syllables = 1 + len(word) // 4 + rng.below(2)
        text = ""
        for _ in range(syllables):
            text += rng.pick(onsets) + rng.pick(vowels)
        if rng.below(2):
            text += rng.pick(codas)
    elif locale == "ja_JP":
        text = "".join(rng.pick(KANJI) if rng.below(4) == 0 else
                       rng.pick(KATAKANA) if rng.below(6) == 0 else rng.pick(HIRAGANA)
                       for _ in range(1 + rng.below(4)))
    elif locale == "ko_KR":
        text = "".join(chr(0xAC00 + (rng.below(19) * 21 + rng.below(21)) * 28 + rng.pick([0, 0, 4, 8, 16, 21]))
                       for _ in range(1 + rng.below(3)))
    elif locale == "zh_TW":
        text = "".join(rng.pick(HAN_TW) for _ in range(1 + rng.below(2)))
    else:
        text = word
    lexicon[word] = text
    return text


def make_message(rng, used):
    while True:
        if rng.below(5) < 2:
            words = [ENGLISH[int(len(ENGLISH) * rng.unit() ** 1.7)] for _ in range(1 + rng.below(3))]
            words[0] = words[0].capitalize()
            tokens = [("w", w) for w in words]
            if rng.below(4) == 0:
                tokens.append(("p", "..."))
        else:
            count = 5 + rng.below(22)
            tokens = []
            for i in range(count):
                word = ENGLISH[int(len(ENGLISH) * rng.unit() ** 1.7)]
                tokens.append(("w", word.capitalize() if i == 0 else word))
                if i and i < count - 1 and rng.below(14) == 0:
                    tokens.append(("p", ","))
                if rng.below(25) == 0:
                    tokens.append(("x", f"%{1 + rng.below(3)}"))
            tokens.append(("p", "?" if rng.below(8) == 0 else "."))
            if rng.below(12) == 0:
                tokens = [("x", "<b>")] + tokens + [("x", "</b>")]
        source = render(tokens, None)
        if source not in used:
            used.add(source)
            return tokens, source


def render(tokens, locale):
    spaced = locale not in ("ja_JP", "zh_TW")
    out = ""
    for kind, text in tokens:
        if kind == "w":
            piece = text if locale in (None, "en_US") else foreign_word(locale, text.lower())
            if locale not in (None, "en_US") and text[0].isupper():
                piece = piece[:1].upper() + piece[1:]
        elif kind == "p" and not spaced:
            piece = {".": "。", ",": "、", "?": "？", "...": "…"}[text]
        else:
            piece = text
        if out and spaced and kind != "p" and not out.endswith(">"):
            out += " "
        out += piece
    return out


def elf_hash(data):
    h = 0
    for c in data:
        h = ((h << 4) + c) & 0xFFFFFFFF
        g = h & 0xF0000000
        if g:
            h ^= g >> 24
        h &= ~g & 0xFFFFFFFF
    return h or 1


CONTEXTS = {
    "Installer": ["Installer", "InstallerEngine", "PayloadExtractor", "DiskSpaceCheck",
                  "ShortcutCreator", "RegistryWriter", "Uninstaller", "UpdateChecker"],
    "InstallerGUI": ["MainWindow", "WelcomePage", "LicensePage", "DirectoryPage", "ComponentsPage",
                     "ProgressPage", "FinishPage", "ErrorDialog", "SettingsDialog", "LanguageSelector"],
    "KavrinUtil": ["Kavrin::DownloadManager", "Kavrin::FileDialog", "Kavrin::MessageBox",
                   "Kavrin::ProgressWidget"],
    "qt": ["QDialogButtonBox", "QFileDialog", "QLineEdit", "QMessageBox", "QWidget", "QAbstractSocket",
           "QColorDialog", "QFontDialog", "QPrintDialog", "QShortcut", "QWidgetTextControl", "QWizard",
           "QCoreApplication", "QHttpNetworkReply", "QNetworkAccessManager", "QProgressDialog",
           "QScrollBar", "QSystemTrayIcon", "QUndoStack", "QPlatformTheme"],
}
CATALOGUE_WEIGHTS = {"Installer": 26, "InstallerGUI": 44, "KavrinUtil": 9.5, "qt": 86}


def qm_catalogue(catalogue, locale, target):
    def section(tag, body):
        return struct.pack(">BI", tag, len(body)) + body

    rng = Rng(f"{catalogue}:{locale}")
    used, messages, hashes = set(), bytearray(), []
    overhead = 16 + 5 + 5 + 5 + 5 + len(locale) + 5 + 2
    while True:
        tokens, source = make_message(rng, used)
        context = rng.pick(CONTEXTS[catalogue]).encode()
        translation = render(tokens, locale).encode("utf-16-be")
        record = (struct.pack(">BI", 3, len(translation)) + translation
                  + struct.pack(">BI", 6, len(source.encode())) + source.encode()
                  + struct.pack(">BI", 7, len(context)) + context + b"\x01")
        if overhead + len(messages) + 8 * (len(hashes) + 1) + len(record) > target:
            break
        hashes.append((elf_hash(source.encode()), len(messages)))
        messages += record
    hashes.sort()
    return (bytes.fromhex("3cb86418caef9c95cd211cbf60a1bddd")
            + section(0xA7, locale.encode())
            + section(0x42, b"".join(struct.pack(">II", h, o) for h, o in hashes))
            + section(0x69, bytes(messages))
            + section(0x88, b"\x01\x02"))


SETTINGS_INI = """\
; Front-end configuration, read by InstallerGUI.exe when it starts.
[General]
ProductName=Brelox
ProductVersion=1.3.0.0
Publisher=Brelox Software
DefaultLanguage=en_US
Languages={languages}
LocalesPath=resources/locales
Theme=light
HighDpiScaling=true

[Installer]
DefaultInstallDir=%ProgramFiles%\\Brelox
StartMenuFolder=Brelox
RequiredSpaceMB=640
MinimumWindowsBuild=7601
CreateDesktopShortcut=true
CreateStartMenuShortcut=true
LaunchAfterInstall=true
RegisterFileAssociations=true
FileAssociations=.brx,.brxproj,.brxpkg
KeepUserDataOnUninstall=true
PayloadArchive=InstallerData.7z
ProductRoot=app

[Components]
Core=required
Documentation=optional,selected
SDK=optional
Fonts=optional,selected
Translations=optional,selected

[Network]
UpdateUrl=https://updates.example.invalid/brelox/stable/manifest.json
DownloadTimeoutSeconds=60
DownloadRetries=3
UseSystemProxy=true

[Logging]
Level=info
File=%TEMP%\\Brelox-installer.log
MaxSizeKB=4096

[Ui]
WindowWidth=760
WindowHeight=540
ShowLicensePage=true
ShowComponentsPage=true
ShowReleaseNotes=false
""".format(languages=",".join(LOCALES)).encode()


def build_front_end_data(trees):
    trees.add("frontend-data", "", "settings.ini", data=SETTINGS_INI)
    budget = FRONT_END_DATA_BYTES - len(SETTINGS_INI)
    weight_sum = sum(CATALOGUE_WEIGHTS.values()) * len(LOCALES)
    for name in FRONT_END_DATA:
        if name == "settings.ini":
            continue
        directory, base = name.rsplit("/", 1)
        catalogue, language, country = base[:-len(".qm")].rsplit("_", 2)
        locale = f"{language}_{country}"
        target = int(budget * CATALOGUE_WEIGHTS[catalogue] / weight_sum)
        trees.add("frontend-data", directory, base, data=qm_catalogue(catalogue, locale, target))

