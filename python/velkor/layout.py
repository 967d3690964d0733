"""Where each value sits in what the batch engine and the learners' envs
give, defined once (the batch engine's numbers mirror velkor_batch.h).
Standard library only."""

SLOTS_PER_GAME = 4
SLOT_VALUES = 6  # x, y, z, vx, vy, vz from SLOT_VALUES * (slot - 1)
CONTROLS_PER_SLOT = 3  # x, y, z

# velkor_batch_observe: per game 4 x (x, y, z, vx, vy, vz), turn, score.
BATCH_OBSERVATION = SLOTS_PER_GAME * SLOT_VALUES + 2
TURN = 24  # the turn, -1 once the run is over
SCORE = 25  # the total score
# velkor_batch_steer: per game 4 x (x, y, z).
ACTION_SIZE = SLOTS_PER_GAME * CONTROLS_PER_SLOT
PICTURE_SHAPE = (800, 800, 3)

# The learners' observation: the batch engine's 26 values, then the four
# drones' flight states (0 flying, 1 falling, 2 landed).
OBSERVATION_SIZE = BATCH_OBSERVATION + SLOTS_PER_GAME
STATES = slice(BATCH_OBSERVATION, OBSERVATION_SIZE)

TURNS = 3001  # steps of a run: turns counted until it is over
SEEDS = 2**32  # the noise generator's starting values
MAX_STEPS = 2**31 - 1  # simulation steps one call of the batch engine takes
