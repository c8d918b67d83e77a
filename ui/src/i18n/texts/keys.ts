// Texts of the Keychain page (namespace keys).
import type { Shape } from "./shape";

const en = {
  unknownFormat: "Unknown format",
  types: {
    ed25519: "Recommended: fast and short", ecdsaP256: "If the server doesn't know Ed25519",
    rsa4096: "For old servers and devices",
  },
  nameProblems: {
    empty: "Enter a file name.", tooLong: "The name is too long.", dot: "The name can't start with a dot.",
    chars: "Latin letters, digits and . _ - @ + only",
    pub: "Enter the name without .pub: the public key gets it automatically.",
    reserved: "This name is taken by an OpenSSH service file.", exists: "A file with this name already exists.",
  },
  card: {
    passphrase: "passphrase", noPassphrase: "no passphrase", onlyPub: ".pub only", noPub: "no .pub", comment: "Comment",
    fingerprint: "Fingerprint", hosts: "Hosts", notUsed: "not used in IdentityFile", copyPublic: "Copy public key",
    fingerprintCopied: "Fingerprint copied", copyFingerprint: "Copy fingerprint", delete: "Delete key",
  },
  delete: {
    title: "Delete key “{name}”?",
    bothFiles: "Both files of the pair are moved to the trash — you can restore them from there.",
    oneFile: "The file is moved to the trash — you can restore it from there.",
    usedBy: "The key is used in IdentityFile of hosts {hosts} — you won't be able to sign in to them with this key any more.",
    confirm: "Move to trash",
  },
  page: {
    title: "Keychain", count: "{dir} · keys: {count}", searchLabel: "Search keys", searchPlaceholder: "Name, comment, host",
    reload: "Reload folder", create: "Create key", reading: "Reading ~/.ssh…", emptyTitle: "No keys in ~/.ssh yet",
    emptyText: "Create a pair: the private key stays on this computer, and you add the public one to the server's authorized_keys.",
    list: "SSH keys",
  },
  generate: {
    mismatch: "The passphrase and its confirmation don't match.",
    commentTooLong: "The comment is longer than 256 characters.", title: "New SSH key",
    description: "The pair appears in ~/.ssh: the private key and a .pub file next to it for servers.", type: "Type",
    fileName: "File name", publicPart: "Public part: {name}.pub", comment: "Comment",
    commentHint: "Visible on the server in authorized_keys — helps to tell whose key it is.", optional: "Optional",
    passphrase: "Passphrase", hidePassphrase: "Hide passphrase", showPassphrase: "Show passphrase",
    repeatPassphrase: "Repeat passphrase",
    passphraseHint: "Without a passphrase the private key lies on disk unprotected. The app doesn't remember it.",
    creating: "Creating…", create: "Create key", created: "Key {name} created",
    createdHint: "Add the public part to ~/.ssh/authorized_keys on the server — and connect with this key.",
    publicKey: "Public key",
  },
};

const ru: Shape<typeof en> = {
  unknownFormat: "Неизвестный формат",
  types: {
    ed25519: "Рекомендуется: быстрый и короткий", ecdsaP256: "Если сервер не знает Ed25519",
    rsa4096: "Для старых серверов и устройств",
  },
  nameProblems: {
    empty: "Введите имя файла.", tooLong: "Имя слишком длинное.", dot: "Имя не может начинаться с точки.",
    chars: "Только латинские буквы, цифры и . _ - @ +",
    pub: "Введите имя без .pub: открытый ключ получит его сам.",
    reserved: "Это имя занято служебным файлом OpenSSH.", exists: "Файл с таким именем уже есть.",
  },
  card: {
    passphrase: "с паролем", noPassphrase: "без пароля", onlyPub: "только .pub", noPub: "нет .pub", comment: "Комментарий",
    fingerprint: "Отпечаток", hosts: "Хосты", notUsed: "не указан в IdentityFile", copyPublic: "Копировать открытый ключ",
    fingerprintCopied: "Отпечаток скопирован", copyFingerprint: "Копировать отпечаток", delete: "Удалить ключ",
  },
  delete: {
    title: "Удалить ключ «{name}»?",
    bothFiles: "Оба файла пары перемещаются в корзину — оттуда их можно восстановить.",
    oneFile: "Файл перемещается в корзину — оттуда его можно восстановить.",
    usedBy: "Ключ указан в IdentityFile хостов {hosts} — войти на них с этим ключом больше не получится.",
    confirm: "В корзину",
  },
  page: {
    title: "Ключи", count: "{dir} · ключей: {count}", searchLabel: "Поиск ключей", searchPlaceholder: "Имя, комментарий, хост",
    reload: "Перечитать папку", create: "Создать ключ", reading: "Читаем ~/.ssh…", emptyTitle: "В ~/.ssh пока нет ключей",
    emptyText: "Создайте пару: закрытый ключ останется на этом компьютере, а открытый вы добавите в authorized_keys на сервере.",
    list: "Ключи SSH",
  },
  generate: {
    mismatch: "Пароль и его повтор не совпадают.",
    commentTooLong: "Комментарий длиннее 256 символов.", title: "Новый ключ SSH",
    description: "Пара появится в ~/.ssh: закрытый ключ и рядом файл .pub для серверов.", type: "Тип",
    fileName: "Имя файла", publicPart: "Открытая часть: {name}.pub", comment: "Комментарий",
    commentHint: "Виден на сервере в authorized_keys — помогает понять, чей это ключ.", optional: "Необязательно",
    passphrase: "Пароль ключа", hidePassphrase: "Скрыть пароль", showPassphrase: "Показать пароль",
    repeatPassphrase: "Повторите пароль",
    passphraseHint: "Без пароля закрытый ключ лежит на диске незащищённым. Приложение пароль не запоминает.",
    creating: "Создаём…", create: "Создать ключ", created: "Ключ {name} создан",
    createdHint: "Добавьте открытую часть в ~/.ssh/authorized_keys на сервере — и подключайтесь с этим ключом.",
    publicKey: "Открытый ключ",
  },
};

export const keys = { en, ru };
