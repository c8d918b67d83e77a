// Texts of the Keychain page (namespace keys), in Russian.
import type { Shape } from "../shape";
import type { keys as en } from "../en/keys";

export const keys: Shape<typeof en> = {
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
