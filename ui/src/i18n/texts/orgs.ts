// Texts of organizations: the orgs namespace and the Organizations section of the settings.
import type { Shape } from "./shape";

const en = {
  notBuilt: "Organizations are not available in this build",
  stage: {
    none: { label: "No vault", hint: "Shared organization keys are not enabled yet." },
    keyChanged: { label: "Key changed", hint: "Until you accept the new key, shared keys are not decrypted or downloaded here." },
    orphaned: { label: "Key lost", hint: "No member holds this vault's key any more — the keys stored in it can't be decrypted." },
    ready: { label: "Available", hint: "Keys are decrypted on this computer." },
    waiting: { label: "Waiting for access", hint: "An organization editor will verify your key fingerprint and grant access." },
    notJoined: { label: "Not joined", hint: "Join to get access to the shared keys." },
  },
  member: "Member {id}",
  memberStatus: { new: "New", changed: "Key changed", known: "Key already verified" },
  access: {
    myFingerprint: "Your key fingerprint",
    myFingerprintHint: "An organization editor verifies it before granting you access. Share the fingerprint in person, by phone or in a messenger — not through this server.",
    copyFingerprint: "Copy key fingerprint", yourFingerprint: "Your fingerprint to verify:",
    pendingLabel: "Waiting for access to “{org}”", pendingTitle: "Waiting for access · {count}",
    previouslyChecked: "Another key was verified before: {fingerprint}", verify: "Verify and grant access…",
    approveTitle: "Grant access: {member}",
    approveText: "Compare the fingerprint with the member over another channel — in person, by phone or in a messenger. The member sees their fingerprint in Settings → Organizations. If the fingerprints don't match, the key was swapped — don't grant access.",
    serverFingerprint: "Key fingerprint sent by the server",
    changed: "This member's key has changed since the last check{was}. This happens after they reset their personal vault, but a key swapped by the server looks the same. Grant access only if the member confirmed the new fingerprint.",
    was: " (was {fingerprint})", approve: "Fingerprint matches", approved: "{member}: access to “{org}” granted",
  },
  keyChanged: {
    notice: "The vault key has changed. This happens when an administrator recreates the vault — or when the server swaps the key. Ask an administrator before accepting the new key.",
    open: "Accept new key…", title: "Accept the new key of “{org}”?",
    text: "Accept the key only if an organization administrator confirmed recreating the vault. Otherwise the server may have swapped the key — and it could read everything you add to the vault.",
    accept: "Accept key", accepted: "New vault key of “{org}” accepted",
  },
  recreate: {
    open: "Recreate vault…", title: "Recreate the vault of “{org}”?",
    text: "No member holds the key of the current vault any more, so the keys stored in it can't be recovered. A new vault with a new key will be created: shared keys have to be added again, and members have to get access again. Files in ~/.ssh stay unchanged.",
    confirm: "Recreate", done: "Vault of “{org}” recreated",
  },
  keys: {
    loading: "Loading keys…", empty: "The organization has no shared keys yet.", list: "Keys of organization {org}",
    addedBy: "Added by {who} · {when}", addedByYou: "Added by you · {when}", someone: "a member", installed: "Installed", install: "Install to ~/.ssh",
    installedToast: "Key installed: {path}", removeAria: "Remove key {key} from the organization",
    removeHint: "Remove from the organization", addFromSsh: "Add a key from ~/.ssh", addTitle: "Add a key to “{org}”",
    addText: "The key from ~/.ssh is encrypted with the organization key on this computer. Only members with access to shared keys can decrypt it.",
    reading: "Reading ~/.ssh…", noPrivate: "There are no keys with a private part in ~/.ssh.", pickLabel: "Key from ~/.ssh",
    alreadyIn: "already in the organization", installAs: "Colleagues get it installed as {path}.", add: "Add key",
    added: "Key “{key}” added to “{org}”", removeTitle: "Remove “{key}” from “{org}”?",
    removeText: "The key is deleted from the shared vault and new members won't receive it. Copies already installed in colleagues' ~/.ssh remain — if the key is compromised, replace it on the servers.",
    remove: "Remove key",
  },
};

const ru: Shape<typeof en> = {
  notBuilt: "Организаций в этой сборке нет",
  stage: {
    none: { label: "Нет хранилища", hint: "Общие ключи организации ещё не включены." },
    keyChanged: { label: "Ключ изменился", hint: "Пока вы не примете новый ключ, общие ключи здесь не расшифровываются и не скачиваются." },
    orphaned: { label: "Ключ утерян", hint: "Ни у кого из участников больше нет ключа этого хранилища — ключи в нём нельзя расшифровать." },
    ready: { label: "Доступно", hint: "Ключи расшифровываются на этом компьютере." },
    waiting: { label: "Ждёт доступа", hint: "Редактор организации проверит отпечаток вашего ключа и выдаст доступ." },
    notJoined: { label: "Не присоединились", hint: "Присоединитесь, чтобы получить доступ к общим ключам." },
  },
  member: "Участник {id}",
  memberStatus: { new: "Новый", changed: "Ключ изменился", known: "Ключ уже проверен" },
  access: {
    myFingerprint: "Отпечаток вашего ключа",
    myFingerprintHint: "Редактор организации сверяет его, прежде чем выдать вам доступ. Передайте отпечаток лично, по телефону или в мессенджере — не через этот сервер.",
    copyFingerprint: "Скопировать отпечаток ключа", yourFingerprint: "Ваш отпечаток для проверки:",
    pendingLabel: "Ждут доступа к «{org}»", pendingTitle: "Ждут доступа · {count}",
    previouslyChecked: "Раньше был проверен другой ключ: {fingerprint}", verify: "Проверить и выдать доступ…",
    approveTitle: "Выдать доступ: {member}",
    approveText: "Сверьте отпечаток с участником по другому каналу — лично, по телефону или в мессенджере. Участник видит свой отпечаток в «Настройки → Организации». Если отпечатки не совпадают, ключ подменён — не выдавайте доступ.",
    serverFingerprint: "Отпечаток ключа, присланный сервером",
    changed: "Ключ этого участника изменился после прошлой проверки{was}. Так бывает, когда он сбросил личное хранилище, но подменённый сервером ключ выглядит так же. Выдавайте доступ, только если участник подтвердил новый отпечаток.",
    was: " (был {fingerprint})", approve: "Отпечаток совпадает", approved: "{member}: доступ к «{org}» выдан",
  },
  keyChanged: {
    notice: "Ключ хранилища изменился. Так бывает, когда администратор пересоздаёт хранилище, — или когда сервер подменяет ключ. Прежде чем принять новый ключ, спросите администратора.",
    open: "Принять новый ключ…", title: "Принять новый ключ «{org}»?",
    text: "Принимайте ключ, только если администратор организации подтвердил пересоздание хранилища. Иначе ключ мог подменить сервер — и тогда он сможет прочитать всё, что вы добавите в хранилище.",
    accept: "Принять ключ", accepted: "Новый ключ хранилища «{org}» принят",
  },
  recreate: {
    open: "Пересоздать хранилище…", title: "Пересоздать хранилище «{org}»?",
    text: "Ни у кого из участников больше нет ключа текущего хранилища, поэтому хранящиеся в нём ключи не восстановить. Будет создано новое хранилище с новым ключом: общие ключи придётся добавить заново, а участникам — снова получить доступ. Файлы в ~/.ssh не меняются.",
    confirm: "Пересоздать", done: "Хранилище «{org}» пересоздано",
  },
  keys: {
    loading: "Загружаем ключи…", empty: "В организации пока нет общих ключей.", list: "Ключи организации {org}",
    addedBy: "Добавил {who} · {when}", addedByYou: "Добавлен вами · {when}", someone: "участник", installed: "Установлен", install: "Установить в ~/.ssh",
    installedToast: "Ключ установлен: {path}", removeAria: "Удалить ключ {key} из организации",
    removeHint: "Удалить из организации", addFromSsh: "Добавить ключ из ~/.ssh", addTitle: "Добавить ключ в «{org}»",
    addText: "Ключ из ~/.ssh шифруется ключом организации на этом компьютере. Расшифровать его могут только участники с доступом к общим ключам.",
    reading: "Читаем ~/.ssh…", noPrivate: "В ~/.ssh нет ключей с закрытой частью.", pickLabel: "Ключ из ~/.ssh",
    alreadyIn: "уже в организации", installAs: "У коллег он установится как {path}.", add: "Добавить ключ",
    added: "Ключ «{key}» добавлен в «{org}»", removeTitle: "Удалить «{key}» из «{org}»?",
    removeText: "Ключ удаляется из общего хранилища, и новые участники его не получат. Копии, уже установленные в ~/.ssh коллег, остаются — если ключ скомпрометирован, замените его на серверах.",
    remove: "Удалить ключ",
  },
};

const settingsEn = {
  description: "Your team's shared SSH keys in a separate encrypted organization vault. The vault key is encrypted for each member separately.",
  signInHint: "Sign in to see your organizations and their shared keys.", signIn: "Sign in",
  unlockFirst: "Unlock your personal sync vault — organization keys can't be decrypted without it.",
  setupFirst: "Set up personal sync first to create organization vaults and join them.", openSync: "Sync",
  loading: "Loading organizations…", empty: "You are not a member of any Orvendale organization yet.",
  list: "Organizations", editor: "editor", keyCount: "{count, plural, one {# key} other {# keys}}",
  pending: "{count, plural, one {# member is waiting for access — compare the key fingerprints below.} other {# members are waiting for access — compare the key fingerprints below.}}",
  create: "Create vault", created: "Vault for “{name}” created", join: "Join", joined: "You joined “{name}”",
  sync: "Sync", synced: "“{name}” synced",
  createNeedsEditor: "A member allowed to edit shared keys can create the vault.",
  recreateNeedsEditor: "A member allowed to edit shared keys can recreate the vault.",
};

const settingsRu: Shape<typeof settingsEn> = {
  description: "Общие SSH-ключи команды в отдельном зашифрованном хранилище организации. Ключ хранилища шифруется для каждого участника отдельно.",
  signInHint: "Войдите, чтобы увидеть свои организации и их общие ключи.", signIn: "Войти",
  unlockFirst: "Разблокируйте личное хранилище синхронизации — без него ключи организаций не расшифровать.",
  setupFirst: "Сначала настройте личную синхронизацию, чтобы создавать хранилища организаций и присоединяться к ним.",
  openSync: "Синхронизация",
  loading: "Загружаем организации…", empty: "Вы пока не состоите ни в одной организации Orvendale.",
  list: "Организации", editor: "редактор",
  keyCount: "{count, plural, one {# ключ} few {# ключа} many {# ключей} other {# ключа}}",
  pending: "{count, plural, one {# участник ждёт доступа — сверьте отпечатки ключей ниже.} few {# участника ждут доступа — сверьте отпечатки ключей ниже.} many {# участников ждут доступа — сверьте отпечатки ключей ниже.} other {# участника ждут доступа — сверьте отпечатки ключей ниже.}}",
  create: "Создать хранилище", created: "Хранилище для «{name}» создано", join: "Присоединиться",
  joined: "Вы присоединились к «{name}»", sync: "Синхронизировать", synced: "«{name}» синхронизирована",
  createNeedsEditor: "Создать хранилище может участник с правом редактировать общие ключи.",
  recreateNeedsEditor: "Пересоздать хранилище может участник с правом редактировать общие ключи.",
};

export const orgs = { en, ru };
export const orgsSettings = { en: settingsEn, ru: settingsRu };
