// The application's own commands (src/lib.cpp's command table): each name with the argument keys the native
// side reads and what it answers; and the events the native side sends, each name with its payload. `invoke`
// and `listen` accept only these, so a misspelt name, key or payload field fails the type check.
// The framework's plugin commands (plugin:NAME|CMD) are not here: native/index.ts wraps each one.

/** The tag of a release type: "r" is the stable release, the only one the interface asks for. */
type ReleaseType = string

/** Arguments of the commands that act on the game folder under the application-data folder `destDir`. */
type GameFolderArgs = {
  destDir: string
  typeValue: ReleaseType
}

/** Arguments of the commands that look at the game folder `basePath` + "/" + `releaseType`. */
type FolderStatusArgs = {
  basePath: string
  releaseType: ReleaseType
}

type NoArgs = Record<string, never>

/** Name -> argument object -> answer (the value the promise resolves with; failures reject). */
export interface Commands {
  greet: { args: { name: string }; answer: string }
  get_env: { args: { key: string }; answer: string }
  get_random_messages: { args: NoArgs; answer: string[] }
  /** Starts a watcher that emits "game-folder-status"; answers at once. */
  watch_game_folder: { args: FolderStatusArgs; answer: null }
  check_game_folder_status: { args: FolderStatusArgs; answer: boolean }
  // The native side reads no argument; the page sends the release type it asks about all the same.
  get_latest_version: { args: { typeValue: ReleaseType }; answer: string }
  /** Null when nothing is installed. */
  get_installed_version: { args: GameFolderArgs; answer: string | null }
  remove_folder_type: { args: GameFolderArgs; answer: null }
  /** The value the file already held for the key when it is kept, null otherwise. */
  update_in_gameopts: { args: { destDir: string; key: string; value: string; overwrite: boolean }; answer: string | null }
  launch_game: { args: GameFolderArgs; answer: null }
  /** Sends "download_progress", "phase_change", "extract_progress" and "extract_finish" on its way. */
  download_and_extract: { args: GameFolderArgs; answer: null }
  has_internet_access: { args: NoArgs; answer: boolean }
}

export type CommandName = keyof Commands
export type CommandArgs<C extends CommandName> = Commands[C]['args']
export type CommandAnswer<C extends CommandName> = Commands[C]['answer']

/** The argument list after the name: optional for a command that takes no arguments. */
export type CommandArgList<C extends CommandName> = NoArgs extends CommandArgs<C>
  ? [args?: CommandArgs<C>]
  : [args: CommandArgs<C>]

/** Event name -> payload. */
export interface Events {
  /** The rounded percentage of the archive received so far, 0 to 100. */
  download_progress: number
  /** The download has ended and the unpacking begins. */
  phase_change: 'extract'
  /** After each entry written: its position in the archive counted from 1, and the number of all entries. */
  extract_progress: [done: number, count: number]
  /** The installed release tag, once "version.txt" is written. */
  extract_finish: string
  /** Whether the game folder exists, from a watcher of watch_game_folder. */
  'game-folder-status': boolean
}

export type EventName = keyof Events
export type EventPayload<E extends EventName> = Events[E]
