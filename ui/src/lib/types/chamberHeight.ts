/** A saved chamber height, in metres. */
export interface ChamberHeight {
  id: number;
  label: string;
  value: number;
}
