// Build configuration of the links the interface offers; the back end's allow-list admits exactly these.
export const SITE_NAME = "Orvendale";
export const SITE_URL = "https://orvendale.com/";
export const DEVELOPER_NAME = "Orvendale";
export const DEVELOPER_URL = "https://www.orvendale.com/";
export const REPOSITORY_URL = "https://github.com/orvendale-desktop/tessivar";

export function commitUrl(commit: string): string {
  return `${REPOSITORY_URL}/commit/${commit.toLowerCase()}`;
}
